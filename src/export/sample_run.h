// The proof of a stream of uncompressed sound by its samples. A camera
// writes a chunk of samples a frame or a group of pictures, the reader
// splits each chunk into packets of its own, and the part, written in
// chunks of its own, is split at other places: the packets of the two
// files don't line up, though every sample is the source's. So the part's
// samples must be one unbroken run of the source's samples, byte for
// byte, each packet at the time its first sample has in the source
// (relative to the first picture), the run covering the cut.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "export/check_stream.h"

#include <optional>

namespace export_ {

// The layout of a stream of plain interleaved samples (PCM, A-law, μ-law),
// from ffprobe's description; nothing for every other stream.
std::optional<SampleLayout> sample_layout(const json::Value& stream);

// The proof of `t` (whose `samples` is set), its check filled in from
// `check`; nothing when a packet of either file is not whole samples, which
// leaves the stream to the packet rules.
Result<std::optional<StreamProof>> check_samples(const StreamTask& t, const StreamCheck& check,
                                                 const VerifyProgress& progress);

}  // namespace export_
