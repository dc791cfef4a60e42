// The proof of a written part against its source, and the rule that
// decides whether it is good: every stream checked packet by packet, the
// sound against the picture, a QuickTime part's camera boxes, the
// timecode read back, an MXF header's lengths, and GStreamer's census.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "export/pipeline.h"
#include "export/postprocess.h"
#include "export/records.h"
#include "avcheck/avcheck.h"
#include "export/check_stream.h"
#include "export/packets.h"

#include <functional>
#include <string>

namespace export_ {

// What the proof reads of the source alone: its packets around the cut
// and GStreamer's census. It depends on the cut, not on the part, so the
// pipeline reads it while the part is being written.
struct SourceReading {
  bool by_hash = false;  // a transport stream: packets with payload hashes
  std::optional<Result<HashedPackets>> hashed;
  std::optional<Result<Listing>> listed;
  avcheck::Census census;
};
SourceReading read_source(const Working& work);
// The source's reading, waited for where the proof first needs it, so the
// part's own readings start at once. Called by one thread at a time.
using SourceWait = std::function<const SourceReading&()>;

// Fills checks, cameraData, timecodeChecked, readable, problem and ok.
// Fails (with no checks stored) on a probe, packet or read failure and on
// a cancel.
Result<void> verify_part(const Working& work, const Finishing& finishing, PartResult& result);
Result<void> verify_part(const Working& work, const Finishing& finishing, PartResult& result,
                         const SourceWait& source);

// "Video", "Audio", "Timecode" or "Data" for one of ffprobe's streams.
std::string stream_kind(const json::Value& stream);

// The ok rule over a filled result; `others_ok`: the checks that keep no
// flag of their own in the result (a native cut's wrapper, the lengths a
// part says it lasts).
bool part_is_good(const Working& work, const PartResult& result, bool track_mismatch, bool timecode_optional,
                  bool others_ok);

}  // namespace export_
