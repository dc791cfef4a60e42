// The clip probe: one clip file in, one ClipInfo out.
//
//   probe_json(path)  ffprobe's JSON description (-show_format -show_streams)
//                     of the file, or its error text. The export engine uses
//                     it on its own for stream lists.
//   probe(path)       ClipInfo; only a failure of probe_json is an error,
//                     every missing or odd value gives a default.
//   probe_clip / timecode_at   the bodies of the page commands of those names.
//
// Paths are the file system's bytes; ffprobe gets them made absolute
// (tool_path), the record keeps them as received.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "media/records.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace media {

Result<json::Value> probe_json(const std::string& path);
Result<ClipInfo> probe(const std::string& path);

// ffprobe's printed JSON as one document (only white space may follow).
Result<json::Value> read_description(std::string_view ffprobe_output);

// What the description alone tells: every ClipInfo field except timecode,
// the sidecar's camera fields and the keyframe scan. No file is read and
// no tool runs.
struct Described {
  ClipInfo clip;
  std::optional<std::size_t> video_stream;  // position in "streams"
};
Described describe(const std::string& path, const json::Value& description);

// The ClipInfo of a description probe_json already gave: probe without a
// second ffprobe run. The keyframe scan (which lists the first packets of
// the video again) only with `scan_keyframes`; without it the keyframe
// interval stays unknown.
ClipInfo clip_from(const std::string& path, const json::Value& description, bool scan_keyframes);

// "OP1a" ... "OP3c" or "OP-Atom" from ffprobe's operational_pattern_ul.
std::optional<std::string> operational_pattern(std::string_view ul);

// Command probe_clip (path) -> ClipInfo.
Result<ClipInfo> probe_clip(const std::string& path);
// Command timecode_at (path, t) -> TcAt, or nothing when the clip has no
// timecode.
Result<std::optional<TcAt>> timecode_at(const std::string& path, double t);

}  // namespace media
