// The stream copy by ffmpeg: its argument list and the run with progress,
// error drain and cancel.
#pragma once

#include "base/app.h"
#include "base/json.h"
#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace export_ {

// What the argument list is built from. Times are seconds from the clip's
// first frame, the frame ffmpeg's input seek counts from.
struct CopyPlan {
  std::string source;  // absolute
  std::string output;  // absolute; the empty file reserved for the part
  double time_offset = 0;  // ffprobe's time of the clip's first frame
  double cut_start = 0;
  double cut_end = 0;
  double duration = 0;  // of the source
  double frame_rate = 25;  // the effective frame rate
  json::Value streams = json::Value::array();  // the source probe's "streams"
  std::string extension;                       // the source's, case kept
  std::optional<std::string> timecode;  // the cut start's timecode text, when the source has one
  bool timecode_from_tmcd = false;      // the source's timecode is read from a tmcd track
  std::optional<std::string> brand;     // the source's major brand
  bool packets_192 = false;             // a transport stream of 192-byte packets
  // Seconds by which the reader hands some picture's decode time after its
  // presentation time (see mov::picture_decode_lead); every picture's
  // decode time is moved back by as much.
  double decode_lead = 0;
};

// Sound streams ffmpeg must warm up: audio whose codec is not plain PCM.
std::vector<std::size_t> compressed_audio_streams(const json::Value& streams);

// mov, mp4 or m4v in any case.
bool is_quicktime_extension(std::string_view ext);

// MP4 and M4V sources with tracks the mp4 muxer has no tag for (timecode,
// camera data, uncompressed sound as cameras write it): those parts are
// written by the QuickTime muxer.
bool needs_quicktime_muxer(std::string_view ext, const json::Value& streams);

// Whether ffmpeg's QuickTime writer writes the part: a MOV, or an MP4 or
// M4V that needs it.
bool written_as_quicktime(std::string_view ext, const json::Value& streams);

// An .mts/.m2ts whose transport packets carry the 4-byte time prefix.
bool has_192_byte_packets(const std::string& path, std::string_view ext);

// The time scale of every video track of a QuickTime part: one in which
// each of the source's video time bases is exact, so the part keeps the
// source's sample times; nothing when a time base can't be read.
std::optional<std::uint64_t> video_time_scale(const json::Value& streams);

std::vector<std::string> ffmpeg_args(const CopyPlan& plan);

// Runs our ffmpeg with the argument list, sending "copy" progress for a
// part of `length` seconds. Fails with "Cancelled" after a cancel, else
// with ffmpeg's last error lines.
Result<void> run_ffmpeg(double length, const app::Handle& handle, std::string_view id,
                        const std::vector<std::string>& args);
Result<void> run_ffmpeg_with(const std::string& ffmpeg, double length, const app::Handle& handle,
                             std::string_view id, const std::vector<std::string>& args);

// The "copy" fraction of one line of ffmpeg's progress output, or nothing
// when the line carries none.
std::optional<double> progress_fraction(std::string_view line, double length);

}  // namespace export_
