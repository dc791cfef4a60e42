// Cuts of camera clips that carry real H.264 (B frames, open GOP) and PCM:
// clean cut points chosen by the index and the pictures, and parts that
// readers which are not ours decode to exactly the source's frames.
#include "mxf/clean_range.h"
#include "mxf/cut.h"

#include "fixtures/mxf_real.h"
#include "part_checks.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct RealCut {
  const char* name;
  fx::RealOptions options;
  std::uint64_t first, end;            // asked for
  std::uint64_t want_start, want_end;  // clean range
};

void PrintTo(const RealCut& c, std::ostream* os) { *os << c.name; }

const RealCut real_cuts[] = {
    // Walking back from 55 meets the IDR at 48 first.
    {"FromTheForcedIdr", fx::real_options(72, 25, 1, true, false, 48, "10:00:00:00"), 55, 70, 48, 70},
    // The I frames at 24 and 12 are open-GOP points, not IDR: back to 0.
    {"PastOpenGopIFrames", fx::real_options(72, 25, 1, true, false, 48, "10:00:00:00"), 30, 40, 0, 40},
    {"AllIntraIsFrameAccurate", fx::real_options(40, 25, 1, true, true, 0, "00:00:10:00"), 11, 23, 11, 23},
    {"At50WithSound", fx::real_options(96, 50, 1, true, false, 48, "01:02:03:04"), 50, 80, 48, 82},  // the frame shown at 79 is stored later
    // The header timecode of a 29.97 part from frame 1020 is that frame's own.
    {"DropFrame2997From1020", fx::real_options(1050, 30000, 1001, false, false, 1020, "00:59:59;00", 64, 36), 1020, 1030, 1020, 1030},
};

class MxfRealCut : public testing::TestWithParam<RealCut> {};

TEST_P(MxfRealCut, CleanRangeAndPartMatchTheSource) {
  const auto& c = GetParam();
  support::TempDir dir;
  const auto clip_path = dir / "clip.mxf";
  const auto made = fx::write_real_camera(c.options, dir.path, clip_path);

  auto range = mxf::clean_range(clip_path.string(), c.first, c.end);
  ASSERT_TRUE(range) << range.error();
  EXPECT_EQ(range->first, c.want_start);
  EXPECT_EQ(range->second, c.want_end);

  auto n = mxf::cut(clip_path.string(), (dir / "part.mxf").string(), range->first, range->second, nullptr, nullptr);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, range->second - range->first);

  const bool drop_frame = std::string(c.options.timecode).find(';') != std::string::npos;
  const std::uint32_t rate = made.clip.rounded_timecode_base;
  part_checks::expect_part_matches(clip_path, dir / "part.mxf", range->first, range->second, c.options.sound,
                                   part_checks::timecode_label(made.clip.start_timecode + range->first, rate, drop_frame));
}

INSTANTIATE_TEST_SUITE_P(Real, MxfRealCut, testing::ValuesIn(real_cuts),
                         [](const testing::TestParamInfo<RealCut>& info) { return std::string(info.param.name); });

}  // namespace
