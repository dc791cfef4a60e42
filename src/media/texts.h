// Every text of clip analysis that reaches the user or the page, in the
// product's fixed wording.
#pragma once

#include <string_view>

namespace media::texts {

inline constexpr std::string_view no_video_track = "No video track found.";
inline constexpr std::string_view could_not_read_file_info = "Could not read file info: {}";

// Camera.source
inline constexpr std::string_view camera_in_file = "Camera metadata in file";
inline constexpr std::string_view camera_sidecar = "Sidecar {}";

// Timecode.source
inline constexpr std::string_view tc_track = "Timecode track";
inline constexpr std::string_view tc_camera = "Camera timecode";
inline constexpr std::string_view tc_file_tag = "File tag";

// VideoInfo.scan
inline constexpr std::string_view scan_progressive = "Progressive";
inline constexpr std::string_view scan_top_first = "Interlaced, top field first";
inline constexpr std::string_view scan_bottom_first = "Interlaced, bottom field first";

// ClipInfo.otherStreams
inline constexpr std::string_view stream_timecode = "Timecode track";
inline constexpr std::string_view stream_camera_data = "Camera data";
inline constexpr std::string_view stream_ancillary = "Ancillary data (SMPTE 436M)";
inline constexpr std::string_view stream_other = "{} ({})";

inline constexpr std::string_view unknown = "?";

// Pictures
inline constexpr std::string_view no_picture = "No picture at this point";
inline constexpr std::string_view could_not_start_workers = "Could not start the picture workers: {}";

// Preview admission: the path as text, then the reason.
inline constexpr std::string_view cannot_preview = "Cannot preview {}: {}";
inline constexpr std::string_view not_a_regular_file = "not a regular file";

}  // namespace media::texts
