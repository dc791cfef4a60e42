// The timecode model: where a clip's timecode comes from, its start text
// and the linear model that turns a media time into a counter.
//
// A counter is a signed 64-bit frame number counted from 00:00:00:00 at
// `numFrames` counts per timecode second. The text form and the
// drop-frame rules live here and nowhere else. What the export engine
// relies on:
//   counter_at(path, clip.timecode, t)       counter at source time t
//   format_tc(counter, num_frames, drop)     "HH:MM:SS:FF" (";FF" drop-frame)
//   parse_tc_string(text, rate)              a timecode tag back to a counter
//   packet_at(path, stream, t) + read_be_u32 a timecode sample's frame number
//   a present Timecode::tmcd_description     timecode in a QuickTime tmcd track
// None of these report an error text: "no value" makes the caller fall back.
#pragma once

#include "base/json.h"
#include "media/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace media {

// Sources in order: a QuickTime timecode track, the Sony LTC start in the
// camera's NonRealTimeMeta XML (embedded in the first 4 MiB, else the
// sidecar), a "timecode" tag of a stream or of the format. `streams` is
// ffprobe's stream list, `format_tags` the format's tags (or null), `fps`
// the video frame rate (0 without video). Never fails.
std::optional<Timecode> timecode_info(const std::string& path, const json::Value& streams,
                                      const json::Value& format_tags, double fps);

// The counter at media time t (seconds). Never fails.
std::int64_t counter_at(const std::string& path, const Timecode& tc, double t);

struct PacketAt {
  double pts = 0.0;        // seconds
  std::uint64_t pos = 0;   // byte offset in the file
};
// The packet of stream `stream` (position in ffprobe's list) that holds
// time t: the last of two listed from t on at or before t, else the first.
std::optional<PacketAt> packet_at(const std::string& path, std::size_t stream, double t);
// The packet choice on ffprobe's "pts_time,pos" CSV output.
std::optional<PacketAt> pick_packet(std::string_view csv_output, double t);

// The big-endian 32-bit number at `offset` in a file.
std::optional<std::uint32_t> read_be_u32(const std::string& path, std::uint64_t offset);

std::string format_tc(std::int64_t counter, std::uint32_t rate, bool drop);

struct ParsedTc {
  std::int64_t counter = 0;
  bool drop = false;
};
// "HH:MM:SS:FF", with ";" or "." anywhere meaning drop-frame; nothing for
// any text that is not four numeric fields (or whose counter overflows).
std::optional<ParsedTc> parse_tc_string(std::string_view text, std::uint32_t rate);

// A value within 0.001 of a whole number counts as that number, any other
// as the whole number below; saturating, not-a-number gives 0.
std::int64_t counter_rounding(double x);

}  // namespace media
