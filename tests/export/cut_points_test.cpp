#include "export/cut_points.h"

#include "base/num.h"

#include "helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace export_;
using namespace testing_export;
using support::TempDir;

TEST(ExportCutPoints, RequestedRangeAndFrames) {
  const double nan = std::nan("");
  EXPECT_EQ(requested_range(1, 5, 3, 10), std::make_pair(0.0, 8.0));
  EXPECT_EQ(requested_range(4, 9, 2, 10), std::make_pair(2.0, 10.0));
  EXPECT_EQ(requested_range(nan, 5, 0, nan), std::make_pair(0.0, 5.0));
  EXPECT_EQ(frames_for(2.0, 4.0, 25), std::make_pair(std::uint64_t{50}, std::uint64_t{100}));
  EXPECT_EQ(frames_for(2.01, 2.01, 25), std::make_pair(std::uint64_t{50}, std::uint64_t{51}));
  EXPECT_EQ(frames_for(-1, nan, 25), std::make_pair(std::uint64_t{0}, std::uint64_t{1}));
}

// The keyframe rules on canned ffprobe output: the fake prints the first
// list for the query around the start and the second for the one around
// the end, and notes each query it gets. The two queries may run at once,
// so the fake tells them apart by their windows, not by their order.
TEST(ExportCutPoints, KeyframeRules) {
  struct Case {
    const char* name;
    const char* before;  // CSV for the start query
    const char* after;   // CSV for the end query
    double start, end, duration, offset;
    double want_start, want_end;
    int queries;
  };
  const Case cases[] = {
      {"keyframes around both points", "0.0,0,1,1,K_\n2.0,2,1,2,K_\n2.5,2.5,1,3,__\n",
       "5.0,5,1,4,__\n6.0,6,1,5,K_\n8.0,8,1,6,K_\n", 2.4, 5.5, 10, 0, 2.0, 6.0, 2},
      {"a keyframe on the point counts", "2.00005,2,1,1,K_\n", "5.49995,5.5,1,2,K_\n", 2.0, 5.5, 10, 0, 2.00005,
       5.49995, 2},
      {"no keyframe before the start", "3.0,3,1,1,__\n", "6.0,6,1,2,K_\n", 2.0, 5.5, 10, 0, 0.0, 6.0, 2},
      {"end within 1 ms of the clip's end", "1.0,1,1,1,K_\n", "", 2.0, 9.9995, 10, 0, 1.0, 10.0, 1},
      {"no keyframe after the end", "1.0,1,1,1,K_\n", "6.0,6,1,2,__\n", 2.0, 5.5, 10, 0, 1.0, 10.0, 2},
      {"keyframe past the clip's end", "1.0,1,1,1,K_\n", "12.0,12,1,2,K_\n", 2.0, 5.5, 10, 0, 1.0, 10.0, 2},
      {"first keyframe before 0 (edit list)", "-0.6,-0.6,1,1,KD\n", "6.0,6,1,2,K_\n", 0.2, 5.5, 10, 0, 0.0, 6.0,
       2},
      {"file start time of 1.4 s", "1.4,1.4,1,1,K_\n3.4,3.4,1,2,K_\n", "7.4,7.4,1,3,K_\n", 2.5, 5.5, 10, 1.4, 2.0,
       6.0, 2},
      // Open GOP (decode order): the pictures after a keyframe shown before
      // it need it, so a part that ends at it ends before them.
      {"open GOP: ends before the leading pictures", "0.0,0,1,1,K_\n",
       "6.0,5.92,1,2,K_\n5.92,5.96,1,3,__\n5.96,6.0,1,4,__\n6.12,6.04,1,5,__\n", 2.0, 5.5, 10, 0, 0.0, 5.92, 2},
      {"open GOP: leading pictures before the out point pass the keyframe over", "0.0,0,1,1,K_\n",
       "6.0,5.92,1,2,K_\n5.92,5.96,1,3,__\n6.12,6.04,1,4,__\n7.0,6.92,1,5,K_\n6.92,6.96,1,6,__\n", 2.0, 5.95,
       10, 0, 0.0, 6.92, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    support::write_file(dir / "before.csv", c.before);
    support::write_file(dir / "after.csv", c.after);
    // Both windows end with a number: the start query's ends before the
    // requested end, the end query's after it.
    const std::string split = num::fixed(c.end + c.offset, 6);
    auto tool = script(dir / "ffprobe",
                       "while [ \"$1\" != -read_intervals ]; do shift; done; echo \"$2\" >> \"$0.queries\"\n"
                       "if awk \"BEGIN { exit !(${2#*%} < " + split + ") }\"; then cat " +
                           (dir / "before.csv").string() + "; else cat " + (dir / "after.csv").string() + "; fi\n");
    auto cut = keyframe_cut_points(tool, "/clip.mov", 0, c.start, c.end, c.duration, c.offset);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_DOUBLE_EQ(cut->start, c.want_start);
    EXPECT_DOUBLE_EQ(cut->end, c.want_end);
    auto queries = support::read_file(dir / "ffprobe.queries");
    EXPECT_EQ(std::count(queries.begin(), queries.end(), '\n'), c.queries) << queries;
  }
}

TEST(ExportCutPoints, WindowsAreInTheFilesOwnTime) {
  TempDir dir;
  auto tool = script(dir / "ffprobe", "while [ \"$1\" != -read_intervals ]; do shift; done; echo \"$2\" >> \"$0.q\"\n");
  auto cut = keyframe_cut_points(tool, "/clip.mts", 0, 20.0, 30.0, 60, 1.4);
  ASSERT_TRUE(cut);
  auto queries = support::read_file(dir / "ffprobe.q");
  const std::string start_window = "9.400000%21.450000\n", end_window = "31.350000%43.400000\n";
  EXPECT_TRUE(queries == start_window + end_window || queries == end_window + start_window) << queries;
  auto failing = script(dir / "bad", "echo 'gone' >&2; exit 1");
  auto got = keyframe_cut_points(failing, "/clip.mts", 0, 20.0, 30.0, 60, 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "gone");
}

}  // namespace
