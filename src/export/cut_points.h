// Where a part really starts and ends: at clean entry points of the
// source, so nothing is re-encoded.
#pragma once

#include "base/result.h"

#include "export/packets.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace export_ {

// Seconds from the clip's first frame; end exclusive.
struct CutPoints {
  double start = 0;
  double end = 0;
  // The picture packets read around the start, as the reader gives them.
  std::vector<Packet> read;
};

// The marked range widened by the handles and kept inside the clip; a
// not-a-number operand is ignored.
std::pair<double, double> requested_range(double in_point, double out_point, double handles, double duration);

// Whether a part that ends at `end` runs to the end of a clip that lasts
// `duration` (seconds): an end within a millisecond of it is the clip's.
bool runs_to_the_end(double end, double duration);

// Frames [first, end) holding the requested range at `fps` frames a
// second, at least one frame.
std::pair<std::uint64_t, std::uint64_t> frames_for(double requested_start, double requested_end, double fps);

// Cut points from the keyframes of video stream `stream`, asked of
// `ffprobe`. `time_offset` is ffprobe's time of the clip's first frame
// (the file's start time): ffprobe's packet times count from the file's
// own origin, which is not the first frame for MPEG-TS and others.
// `decodes_alone`, when given, says whether a key packet can start a
// part (a decoder finds all it needs in it); the start is the last key
// packet at or before the requested start that can. A source that is not
// `seekable` (see mxf::has_index_table) is listed from its beginning.
using StartCheck = std::function<bool(const Packet&)>;
Result<CutPoints> keyframe_cut_points(const std::string& ffprobe, const std::string& source, std::uint64_t stream,
                                      double requested_start, double requested_end, double duration,
                                      double time_offset, const StartCheck& decodes_alone = nullptr,
                                      bool seekable = true);

// MPEG-1 and MPEG-2 video need a sequence header (the picture's size and
// rate) before their first picture; a stream that writes one only at its
// very start can't be decoded from a later keyframe. True when the
// packet's payload opens with one.
bool opens_a_sequence(const std::string& path, const Packet& packet);

}  // namespace export_
