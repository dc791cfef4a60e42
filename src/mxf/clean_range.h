// Cut points that `cut` can write without re-encoding: all-intra material
// is only clamped; Long-GOP H.264 starts at an IDR picture at or before the
// in point and ends once every frame shown in the range is stored in it.
#pragma once

#include "base/result.h"
#include "mxf/layout.h"

#include <cstdint>
#include <string>
#include <utility>

namespace mxf {

using FrameRange = std::pair<std::uint64_t, std::uint64_t>;  // start, end (exclusive)

Result<FrameRange> clean_range(const std::string& path, std::uint64_t first, std::uint64_t end);

// What the first picture element of a frame starts with.
enum class FrameVerdict { clean, not_clean, no_slice };
FrameVerdict h264_verdict(std::string_view picture_bytes);

// The smallest end >= `end` for which every frame shown in [start, end) is
// stored inside it, or nothing when no end up to the clip's length does.
std::optional<std::uint64_t> extend_end(const std::vector<std::string>& entries, std::uint64_t start,
                                        std::uint64_t end);

}  // namespace mxf
