#include "export/cut_points.h"

#include "base/num.h"
#include "base/text.h"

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

// The keyframe rules on canned ffprobe output: for each window of a query,
// in the query's order, the fake prints the first list for the window
// around the start and the second for the one around the end, and notes
// each query it gets. Both windows are asked in one query; where its output
// cannot be split between them, each is asked again on its own.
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
       "5.0,5,1,4,__\n6.0,6,1,5,K_\n8.0,8,1,6,K_\n", 2.4, 5.5, 10, 0, 2.0, 6.0, 1},
      {"a keyframe on the point counts", "2.00005,2,1,1,K_\n", "5.49995,5.5,1,2,K_\n", 2.0, 5.5, 10, 0, 2.00005,
       5.49995, 1},
      {"no keyframe before the start", "3.0,3,1,1,__\n", "6.0,6,1,2,K_\n", 2.0, 5.5, 10, 0, 0.0, 6.0, 1},
      {"end within 1 ms of the clip's end", "1.0,1,1,1,K_\n", "", 2.0, 9.9995, 10, 0, 1.0, 10.0, 1},
      {"no keyframe after the end", "1.0,1,1,1,K_\n", "6.0,6,1,2,__\n", 2.0, 5.5, 10, 0, 1.0, 10.0, 1},
      {"keyframe past the clip's end", "1.0,1,1,1,K_\n", "12.0,12,1,2,K_\n", 2.0, 5.5, 10, 0, 1.0, 10.0, 1},
      {"first keyframe before 0 (edit list)", "-0.6,-0.6,1,1,KD\n", "6.0,6,1,2,K_\n", 0.2, 5.5, 10, 0, 0.0, 6.0,
       1},
      {"file start time of 1.4 s", "1.4,1.4,1,1,K_\n3.4,3.4,1,2,K_\n", "7.4,7.4,1,3,K_\n", 2.5, 5.5, 10, 1.4, 2.0,
       6.0, 1},
      // Open GOP (decode order): the pictures after a keyframe shown before
      // it need it, so a part that ends at it ends before them.
      {"open GOP: ends before the leading pictures", "0.0,0,1,1,K_\n",
       "6.0,5.92,1,2,K_\n5.92,5.96,1,3,__\n5.96,6.0,1,4,__\n6.12,6.04,1,5,__\n", 2.0, 5.5, 10, 0, 0.0, 5.92, 1},
      {"open GOP: leading pictures before the out point pass the keyframe over", "0.0,0,1,1,K_\n",
       "6.0,5.92,1,2,K_\n5.92,5.96,1,3,__\n6.12,6.04,1,4,__\n7.0,6.92,1,5,K_\n6.92,6.96,1,6,__\n", 2.0, 5.95,
       10, 0, 0.0, 6.92, 1},
      {"one keyframe opens both windows", "0.0,0,1,1,K_\n1.0,1,1,2,__\n",
       "0.0,0,1,1,K_\n1.0,1,1,2,__\n6.0,6,1,5,K_\n", 2.4, 5.5, 10, 0, 0.0, 6.0, 1},
      // The query over both windows cannot be split; each is read apart.
      {"a decode time unknown", "2.0,N/A,1,1,K_\n", "6.0,6,1,2,K_\n", 2.4, 5.5, 10, 0, 2.0, 6.0, 3},
      {"the start's window begins past the end's first packet", "2.0,2,1,9,K_\n", "5.0,5,1,4,__\n6.0,6,1,5,K_\n",
       2.4, 5.5, 10, 0, 2.0, 6.0, 3},
      {"the end's window stored out of order", "2.0,2,1,1,K_\n", "6.0,6,1,5,K_\n6.5,6.5,1,4,__\n8.0,8,1,6,K_\n",
       2.4, 5.5, 10, 0, 2.0, 6.0, 3},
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
                       "for w in $(echo \"$2\" | tr , ' '); do\n"
                       "  if awk \"BEGIN { exit !(${w#*%} < " + split + ") }\"; then cat " +
                           (dir / "before.csv").string() + "; else cat " + (dir / "after.csv").string() + "; fi\n"
                           "done\n");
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
  // The end's window is read first. A window from the file's beginning is
  // sought there from far before it, not left without a start (which would
  // read on from where the first window stopped).
  ASSERT_TRUE(keyframe_cut_points(tool, "/clip.mts", 0, 5.0, 30.0, 60, 1.4));
  ASSERT_TRUE(keyframe_cut_points(tool, "/clip.mts", 0, 5.0, 60.0, 60, 1.4));
  auto queries = text::split_lines(support::read_file(dir / "ffprobe.q"));
  ASSERT_GE(queries.size(), 3u);
  EXPECT_EQ(queries.front(), "31.350000%43.400000,9.400000%21.450000");
  const std::string from_the_beginning = "31.350000%43.400000,-1000000000.000000%6.450000";
  EXPECT_TRUE(std::find(queries.begin(), queries.end(), from_the_beginning) != queries.end());
  EXPECT_EQ(queries.back(), "%6.450000");
  // A run over both windows that ffprobe refuses is made again apart.
  support::write_file(dir / "window.csv", "1.0,1,1,1,K_\n");
  auto refusing = script(dir / "refusing", "while [ \"$1\" != -read_intervals ]; do shift; done\n"
                                           "case \"$2\" in *,*) echo 'no seek' >&2; exit 1;; esac\n"
                                           "cat " + (dir / "window.csv").string() + "\n");
  auto apart = keyframe_cut_points(refusing, "/clip.mts", 0, 20.0, 30.0, 60, 0);
  ASSERT_TRUE(apart) << apart.error();
  EXPECT_DOUBLE_EQ(apart->start, 1.0);
  auto failing = script(dir / "bad", "echo 'gone' >&2; exit 1");
  auto got = keyframe_cut_points(failing, "/clip.mts", 0, 20.0, 30.0, 60, 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "gone");
}

}  // namespace
