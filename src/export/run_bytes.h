// The byte comparison of a part's stream with a run of its source's: the
// part's packets read as one byte stream against the source's from a given
// byte on, in lanes side by side for large streams.
#pragma once

#include "base/result.h"
#include "export/check_stream.h"
#include "export/packets.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace export_ {

// Where each packet of a list starts when its packets are read as one byte
// stream; the last entry is the whole stream's length.
struct ByteMap {
  std::vector<std::uint64_t> starts;
  std::uint64_t total() const { return starts.empty() ? 0 : starts.back(); }
};
ByteMap byte_map(const std::vector<Packet>& list);

// A place in such a byte stream: a packet and the bytes of it before.
struct StreamPosition {
  std::size_t packet = 0;
  std::uint64_t offset = 0;
};
// The packet that holds byte `at` (packets without bytes are passed over);
// nothing at or past the stream's end.
std::optional<StreamPosition> position_of(const ByteMap& map, std::uint64_t at);

// Compares the part's packets with the source's stream from `source_start`
// (a byte of the source's stream, whose packets `source_map` maps).
// Nothing when equal, else the note of the failure: "Bytes differ from the
// original" or "The original ended before the copy did". Fails on a read
// error and on a cancel.
Result<std::optional<std::string>> compare_run(const StreamTask& t, const ByteMap& source_map,
                                               std::uint64_t source_start, const VerifyProgress& progress);

// "verify" progress of a stream, `done_share` of its bytes compared.
void report_progress(const VerifyProgress& progress, double done_share);

}  // namespace export_
