// Native cut of a frame range of a camera-layout clip into a new MXF file:
// the source's arrangement byte for byte where it can, with the durations,
// start timecode, package identifiers, camera XML, frame index and
// partition offsets describing the part.
#pragma once

#include "base/result.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace mxf {

using Progress = std::function<void(double)>;
using CancelQuery = std::function<bool()>;
using RandomBytes = std::array<std::uint8_t, 16>;
using RandomSource = std::function<RandomBytes()>;

// 16 bytes from getrandom(2); an xorshift64 seeded by the clock when the
// system has none to give.
RandomBytes random_bytes();

// Writes frames [first, min(end, frame count)) of `source` to
// `destination` and returns their number. The destination is opened
// without following links, created when missing and emptied when present;
// after a failure a partial file may remain for the caller to remove.
Result<std::uint64_t> cut(const std::string& source, const std::string& destination, std::uint64_t first,
                          std::uint64_t end, const Progress& progress, const CancelQuery& cancel);
// The same with the new identifiers taken from `random` (tests compare
// whole outputs).
Result<std::uint64_t> cut(const std::string& source, const std::string& destination, std::uint64_t first,
                          std::uint64_t end, const Progress& progress, const CancelQuery& cancel,
                          const RandomSource& random);

}  // namespace mxf
