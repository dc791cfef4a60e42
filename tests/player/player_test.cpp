// The player's pieces that need no display: the calls into libmpv, number
// formatting, placement arithmetic, the thinning of time changes, the
// reveal rule and the commands before any player exists.
#include "player/events.h"
#include "player/mpv_calls.h"
#include "player/placement.h"
#include "player/player.h"
#include "player/reveal.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace std::string_literals;

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

TEST(PlayerCalls, CstrDropsEveryNul) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The `s` suffix keeps the embedded NULs; a plain literal would be cut at the first one when
  // converted to `std::string`.
  const Case cases[] = {
      {"", ""},
      {"/clips/A001.mov", "/clips/A001.mov"},
      {"/clips/a\0b.mov"s, "/clips/ab.mov"},
      {"\0\0"s, ""},
      {"\0start and end\0"s, "start and end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string got = player::cstr(c.in);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(std::string(got.c_str()), c.want);  // one terminating NUL, nothing cut short
  }
}

// Zero and positive statuses both count as success, hence the 7. `error()` is read on success as
// well and must then be an empty string.
TEST(PlayerCalls, CheckNamesWhatFailedWithLibmpvsMessage) {
  struct Case {
    int status;
    std::string what;
    std::string want;  // empty: success
  };
  const Case cases[] = {
      {0, "mpv start", ""},
      {7, "seek", ""},
      {-4, "mpv start", "mpv start: invalid parameter"},
      {-12, "seek", "seek: error running command"},
      {-13, "loadfile", "loadfile: loading failed"},
      {-1000, "pause", "pause: unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto r = player::check(c.status, c.what);
    EXPECT_EQ(r.has_value(), c.want.empty());
    EXPECT_EQ(r.error(), c.want);
  }
}

// The result must be a plain non-negative number: negatives and NaN fall back to zero, and
// negative zero must lose its sign. 1e-7 is below the last decimal and rounds away.
TEST(PlayerCalls, SixDecimals) {
  struct Case {
    double v;
    std::string want;
  };
  const Case cases[] = {
      {12.5, "12.500000"},  {-3, "0.000000"},        {0, "0.000000"},        {nan_value, "0.000000"},
      {-0.0, "0.000000"},   {1.0 / 3, "0.333333"},   {3599.96, "3599.960000"}, {1e-7, "0.000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(player::six_decimals(c.v), c.want);
  }
}

TEST(PlayerPlacement, PageRectangleToVideoFrame) {
  struct Case {
    const char* name;
    player::Frame web_view;
    // When true, y grows downwards from the top edge; when false, it grows upwards from the
    // bottom.
    bool flipped;
    player::PageRect r;
    player::Frame want;
  };
  const player::Frame web{0, 0, 1000, 800};
  // The fields are x, y, width, height and the height of the page itself. In the flipped 800-high
  // view this page is 40 shorter, so y becomes 50 + 40 = 90. Unflipped, the distance from the
  // bottom is 800 - 90 - 360 = 350.
  const player::PageRect rect760{16, 50, 640, 360, 760};
  // A page taller than the view adds no offset, and neither does a NaN page height. The view's own
  // origin is added last: 10 + 16 = 26 and 30 + 90 = 120. Sizes below one, negative or NaN become
  // 1, so the frame never collapses.
  const Case cases[] = {
      {"flipped, page shorter than the web view", web, true, rect760, {16, 90, 640, 360}},
      {"flipped, page taller than the web view", web, true, {16, 50, 640, 360, 900}, {16, 50, 640, 360}},
      {"flipped, page as tall as the web view", web, true, {16, 50, 640, 360, 800}, {16, 50, 640, 360}},
      {"unflipped", web, false, rect760, {16, 350, 640, 360}},
      {"flipped, web view away from the origin", {10, 30, 1000, 800}, true, rect760, {26, 120, 640, 360}},
      {"width 0 and height -5", web, true, {16, 50, 0, -5, 800}, {16, 50, 1, 1}},
      {"size not a number", web, true, {16, 50, nan_value, nan_value, 800}, {16, 50, 1, 1}},
      {"page height not a number", web, true, {16, 50, 640, 360, nan_value}, {16, 50, 640, 360}},
      {"fractional size below one", web, true, {16, 50, 0.5, 0.25, 800}, {16, 50, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = player::place_video(c.web_view, c.flipped, c.r);
    EXPECT_DOUBLE_EQ(got.x, c.want.x);
    EXPECT_DOUBLE_EQ(got.y, c.want.y);
    EXPECT_DOUBLE_EQ(got.width, c.want.width);
    EXPECT_DOUBLE_EQ(got.height, c.want.height);
  }
}

TEST(PlayerPlacement, WholePixels) {
  struct Case {
    const char* name;
    player::Frame f;
    player::PixelRect want;
  };
  // Width and height are differences of rounded edges, not rounded sizes. In the fractional case
  // the top 89.4 gives 89 and the bottom 449.6 gives 450, so the height is 361 although 360.2
  // alone would round to 360. Edges beyond 32 bits are clamped first: in the last case both y
  // edges land on 2147483647, and the resulting height of 0 is raised to 1. The width there is
  // clamped too.
  const Case cases[] = {
      {"whole", {16, 90, 640, 360}, {16, 90, 640, 360}},
      // Edges round on their own: the far edge of 16.5 + 640.25 is 656.75.
      {"fractional edges", {16.5, 89.4, 640.25, 360.2}, {17, 89, 640, 361}},
      {"halves away from zero", {-0.5, 0.5, 1, 1}, {-1, 1, 2, 1}},
      {"thinner than a pixel", {10.2, 10.2, 0.1, 0.1}, {10, 10, 1, 1}},
      {"not a number", {nan_value, nan_value, 1, 1}, {0, 0, 1, 1}},
      {"beyond 32 bits", {-1e12, 1e12, 1e13, 5}, {-2147483647 - 1, 2147483647, 2147483647, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = player::to_pixels(c.f);
    EXPECT_EQ(got.x, c.want.x);
    EXPECT_EQ(got.y, c.want.y);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
  }
}

TEST(PlayerPlacement, RenderPixelsAtScale) {
  struct Case {
    double logical;
    double scale;
    std::int32_t want;
  };
  // The product is rounded, then held between 1 and the 32-bit maximum: 100.25 * 2 = 200.5 gives
  // 201. NaN gives the minimum, infinity the maximum.
  const Case cases[] = {
      {640, 1, 640}, {640, 2, 1280}, {0.4, 1, 1}, {0, 2, 1}, {100.25, 2, 201},
      {nan_value, 1, 1}, {inf_value, 1, 2147483647}, {-5, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logical);
    EXPECT_EQ(player::render_pixels(c.logical, c.scale), c.want);
  }
}

TEST(PlayerEvents, TimeChangesThinnedTo33Milliseconds) {
  // Steps are written in milliseconds and scaled to nanoseconds for `should_emit`.
  constexpr std::int64_t ms = 1'000'000;
  struct Step {
    const char* property;
    std::int64_t at_ms;
    bool sent;
  };
  // The thread starts with its last emission a second in the past.
  player::Thinning thinning{-1000 * ms};
  // The steps share one `Thinning`, so their order matters. Every change that is sent restarts the
  // 33 ms wait, whatever its property: after "duration" at 46, 78 is 32 ms later and dropped, 79
  // is 33 ms later and sent. A dropped change does not restart it, or the one at 40 would hold
  // back the one at 44.
  const Step steps[] = {
      {"time-pos", 0, true},       // the first change always goes out
      {"time-pos", 10, false},     // 10 ms later: dropped, not delayed
      {"pause", 11, true},         // other properties are never thinned
      {"time-pos", 40, false},     // 29 ms after the pause change
      {"time-pos", 44, true},      // 33 ms after it
      {"eof-reached", 45, true},
      {"duration", 46, true},
      {"time-pos", 78, false},
      {"time-pos", 79, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at_ms);
    EXPECT_EQ(player::should_emit(thinning, s.property, s.at_ms * ms), s.sent) << s.property;
  }
}

TEST(PlayerEvents, StateKeysInOrderWithFallbacks) {
  // Comparing the dumped text, not parsed values, pins the key order and shows that a whole number
  // such as 60 is still written as 60.0.
  EXPECT_EQ(json::dump(player::to_json(player::PlayerState{12.5, 60, false, true})),
            R"({"time":12.5,"duration":60.0,"paused":false,"eof":true})");
  // Without a player every read fails: the fallbacks of each property.
  EXPECT_EQ(json::dump(player::to_json(player::read_state())), R"({"time":0.0,"duration":0.0,"paused":true,"eof":false})");
}

// These expectations hold only while no player has been created in this process, so the first one
// checks that. Commands report the same error, whereas `time` and `get_string` have no error to
// return and give zero and an empty string.
TEST(PlayerCommands, WithoutAPlayer) {
  const std::string none = "The player is not available";
  EXPECT_FALSE(player::available());
  EXPECT_EQ(player::time(), 0);
  EXPECT_EQ(player::load("/clips/a.mov", 12.5).error(), none);
  EXPECT_EQ(player::seek(3, true).error(), none);
  EXPECT_EQ(player::pause(false).error(), none);
  EXPECT_EQ(player::pause(true).error(), none);
  EXPECT_EQ(player::step(true).error(), none);
  EXPECT_EQ(player::stop().error(), none);
  EXPECT_EQ(player::command({"frame-back-step"}).error(), none);
  EXPECT_EQ(player::command_answering({"loadfile", "/clips/a.mov"}, "playlist_entry_id").error(), none);
  EXPECT_EQ(player::get_string("filename"), "");
}

TEST(PlayerCommands, ExactSeeksOfTransportStreamsStartDecodingEarlier) {
  struct Case {
    std::string path;
    std::string want;
  };
  // Only the last extension decides, in either letter case: "a.mts.mov" counts as a .mov, "a.mtsx"
  // is no match, and a file merely named "mts" has no extension. The offset is text, not a number.
  const Case cases[] = {
      {"/card/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", "1.5"},
      {"/clips/a.mts", "1.5"},
      {"/clips/b.M2TS", "1.5"},
      {"/clips/c.m2ts", "1.5"},
      {"/clips/A001.mov", "0"},
      {"/clips/A001.MXF", "0"},
      {"/clips/a.mp4", "0"},
      {"/clips/mts", "0"},
      {"/clips/a.mts.mov", "0"},
      {"/clips/a.mtsx", "0"},
      {"", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(player::seek_offset_for(c.path), c.want);
  }
}

TEST(PlayerReveal, KeepsTheFilesThatExist) {
  support::TempDir dir;
  support::write_file(dir / "part 1.mov", "x");
  support::write_file(dir / "part 2.mov", "x");
  // Existence is judged through the link: one whose target is present is kept under its own path,
  // not the target's, while a dangling one is dropped like a deleted file.
  std::filesystem::create_symlink(dir / "part 2.mov", dir / "link to 2.mov");
  std::filesystem::create_symlink(dir / "gone.mov", dir / "dangling.mov");
  const std::string one = dir / "part 1.mov", two = dir / "part 2.mov", link = dir / "link to 2.mov",
                    dangling = dir / "dangling.mov", deleted = dir / "deleted.mov";
  // The input order must survive the filtering, so "part 2" stays ahead of "part 1".
  EXPECT_EQ(player::existing_paths({deleted, two, dangling, one, link}), (std::vector<std::string>{two, one, link}));
  EXPECT_EQ(player::reveal({deleted, dangling}).error(), "The exported files are no longer there");
  EXPECT_EQ(player::reveal({}).error(), "The exported files are no longer there");
  // One surviving file is enough for success; the error is for when nothing is left, an empty list
  // included.
  EXPECT_TRUE(player::reveal({deleted, one}).has_value());
}

TEST(PlayerReveal, ContainingFoldersOnceEach) {
  // A folder keeps the place of its first appearance, so the second file in "/out" adds nothing.
  EXPECT_EQ(player::containing_folders({"/out/a.mov", "/other/b.mov", "/out/c.mov"}),
            (std::vector<std::string>{"/out", "/other"}));
  // A relative path must come back absolute, resolved against the current directory of the
  // process.
  auto relative = player::containing_folders({"parts/a.mov"});
  ASSERT_EQ(relative.size(), 1u);
  EXPECT_EQ(relative[0], (std::filesystem::current_path() / "parts").string());
}

}  // namespace
