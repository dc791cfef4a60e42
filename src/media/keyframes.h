// How far apart the key frames are at the start of the video stream, and
// whether every frame is one (intra-only material cuts exactly anywhere).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace media {

struct KeyframeSpacing {
  std::optional<double> interval;  // seconds; nothing with fewer than two key packets
  bool all_intra = false;
};

// Lists the first 400 packets of the stream with ffprobe. Never fails:
// any failure gives (nothing, false).
KeyframeSpacing keyframe_spacing(const std::string& path, std::size_t video_stream);
// The measure on ffprobe's "pts_time,flags" CSV output.
KeyframeSpacing measure_keyframes(std::string_view csv_output);

}  // namespace media
