// What the system knows of one clip: ClipInfo with its VideoInfo,
// AudioInfo, Camera and Timecode records, and TcAt, one timecode reading.
//
// media::probe (probe.h) fills them; the page reads their JSON (to_json:
// compact through json::dump, keys in the order below, every key written,
// absent values as null, floats in the shortest form with ".0" after an
// integral value and null when not finite). The export engine reads
// ClipInfo in memory: `duration`, `video` (its `fps`, and whether there is
// video) and `timecode`.
#pragma once

#include "base/json.h"
#include "mov/tmcd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace media {

struct VideoInfo {
  std::string codec = "?";  // long name, else short name
  std::string codec_name;   // short name (h264, prores, ...)
  std::optional<std::string> profile;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::string sample_aspect = "1:1";  // "N:D"
  std::string display_aspect;         // "N:D"
  double display_ratio = 0.0;         // pixel aspect × width ÷ height
  bool anamorphic = false;
  std::string pix_fmt;
  std::optional<std::uint32_t> bit_depth;
  std::optional<std::string> chroma;  // "4:2:2" ...
  double fps = 0.0;
  std::string fps_label;
  std::string scan;
  std::optional<std::string> color_primaries;
  std::optional<std::string> color_transfer;
  std::optional<std::string> color_space;
  std::optional<std::string> color_range;
  std::optional<std::uint64_t> bit_rate;
};

struct AudioInfo {
  std::string codec = "?";
  std::string codec_name;
  std::uint64_t channels = 0;
  std::uint64_t sample_rate = 0;  // Hz
  std::optional<std::uint64_t> bits;
};

// The camera's own metadata, copied as written.
struct Camera {
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> gamma;
  std::optional<std::string> gamut;
  std::optional<std::string> iso;
  std::optional<std::string> white_balance;
  std::optional<std::string> codec;
  std::optional<std::string> source;  // "Camera metadata in file" or "Sidecar {}"
};

// The clip's timecode model: counter(t) = start_counter + rounding of
// (t × counter_rate + start_offset), or read from the timecode track's
// packets when tmcd_description is present (see timecode.h).
struct Timecode {
  std::int64_t start_counter = 0;
  double counter_rate = 0.0;    // counter steps per second of media time
  std::uint32_t num_frames = 1; // counts per timecode second
  bool drop_frame = false;
  double start_offset = 0.0;    // 0 or 0.5
  std::string start;            // format_tc of the start
  std::string source;           // "Timecode track", "Camera timecode" or "File tag"
  // Never serialised. Present exactly when source is "Timecode track":
  // the position in ffprobe's stream list of the stream carrying the
  // counter, and the track's sample description.
  std::optional<std::size_t> tmcd_stream;
  std::optional<mov::TmcdInfo> tmcd_description;
  // When the track has a single sample: its time; start_counter is its
  // counter, so no counter needs a packet query.
  std::optional<double> tmcd_sample_time;
};

struct ClipInfo {
  std::string path;  // as received, as text
  std::string name;
  std::string folder;
  std::string extension;
  std::uint64_t size = 0;
  std::string container = "?";
  std::string format_name;
  std::optional<std::string> operational_pattern;
  double duration = 0.0;  // seconds
  std::optional<std::uint64_t> bit_rate;
  std::optional<std::string> created;
  std::optional<VideoInfo> video;
  std::vector<AudioInfo> audio;
  std::vector<std::string> other_streams;
  std::optional<Timecode> timecode;
  Camera camera;
  std::optional<double> keyframe_interval;  // seconds
  bool all_intra = false;
  bool has_b_frames = false;
  std::vector<std::string> warnings;
};

struct TcAt {
  std::int64_t counter = 0;
  std::string text;
};

json::Value to_json(const VideoInfo& v);
json::Value to_json(const AudioInfo& a);
json::Value to_json(const Camera& c);
json::Value to_json(const Timecode& t);
json::Value to_json(const ClipInfo& c);
json::Value to_json(const TcAt& t);

}  // namespace media
