/*
 * Checks how a QuickTime movie's timecode description is found, how its frame counter is read, and
 * how whole frames of the track's edit are moved into that counter. The movies come from ffmpeg,
 * from shared media, or from fixture bytes with chosen fields changed. Results have two layers:
 * the outer one fails with an error text, and the inner optional is empty when there is nothing to
 * report or change, so the outer layer is tested first. The rebasing tests also compare whole
 * files, since the function edits its input in place.
 */
#include "mov/tmcd.h"

#include "fixtures/mov_boxes.h"
#include "support/support.h"

#include <gtest/gtest.h>

namespace {

using support::TempDir;

// Returns ffprobe's output as captured, so callers compare with a trailing newline. The exit
// status is dropped: a run that fails shows up as a wrong string in the caller's comparison.
std::string probe_timecode(const support::fs::path& file) {
  std::string out;
  support::run({support::ffprobe().string(), "-v", "error", "-select_streams", "d", "-show_entries",
                "stream_tags=timecode", "-of", "default=nw=1:nk=1", file.string()},
               &out);
  return out;
}

std::string mediainfo_timecode(const support::fs::path& file) {
  std::string out;
  support::run({"/usr/bin/mediainfo", "--Inform=Other;%TimeCode_FirstFrame%", file.string()}, &out);
  return out;
}

TEST(FindTmcd, ReadsTheDescriptionFfmpegWrites) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string rate;
    std::string timecode;
    std::optional<mov::TmcdInfo> want;
  };
  // The four numbers are flags, time scale, frame duration and frames per second. 12800 / 25 gives
  // the frame duration 512; 30000 / 1001 is 29.97, counted as 30 a second, and the semicolon in
  // the timecode asks for drop-frame, which sets flag 1.
  const Case cases[] = {
      // ffmpeg gives the timecode track the picture's time scale (12800 at 25 fps).
      {"25 fps", "25", "10:00:00:00", mov::TmcdInfo{0, 12800, 512, 25}},
      {"29.97 drop-frame", "30000/1001", "00:59:59;00", mov::TmcdInfo{1, 30000, 1001, 30}},
      {"no timecode", "25", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = dir / "clip.mov";
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=160x120:duration=0.4:rate=" + c.rate,
                                     "-c:v", "libx264"};
    if (!c.timecode.empty()) args.insert(args.end(), {"-timecode", c.timecode});
    args.push_back(file.string());
    ASSERT_TRUE(support::make_clip(args));
    auto got = mov::find_tmcd(file.string());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(FindTmcd, ReadsRealTimecodeMovies) {
  struct Case {
    const char* file;
    mov::TmcdInfo want;
  };
  // 60000 / 2002 and 29970 / 1000 both come to about 29.97 fps, yet the numbers are expected as
  // stored, not reduced to 30000 / 1001.
  const Case cases[] = {
      {"VideoAndTimecodeTrack_29_97i_Start-00-00-00-00.mov", {0, 60000, 2002, 30}},
      // Flags 3: drop-frame and the 24-hour wrap.
      {"TimecodeTrack_29_97d_Start_00-00-00-00.mov", {3, 29970, 1000, 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto path = support::shared_media(c.file);
    // Skipping leaves the whole test, so one absent file also drops the cases after it.
    if (!path) GTEST_SKIP() << "../shared/media is absent";
    auto got = mov::find_tmcd(path->string());
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, c.want);
  }
}

TEST(FindTmcd, PassesOverATimecodeTrackOfAnotherFormat) {
  TempDir dir;
  fx::TimecodeMovie odd;
  odd.format = "xtcd";
  fx::TimecodeMovie good;
  good.flags = 1;
  good.tc_timescale = 30000;
  good.frame_duration = 1001;
  good.frames = 30;
  auto file = fx::timecode_movie({});
  // A box begins with a 4-byte size ahead of its type, so stepping back 4 from "moov" lands on the
  // start of the box. Everything from there to the end of the file is replaced by the new
  // two-track moov.
  file.replace(file.find("moov") - 4, std::string::npos,
               fx::box("moov", fx::timecode_trak(odd, 28) + fx::timecode_trak(good, 28)));
  support::write_file(dir / "two.mov", file);
  auto got = mov::find_tmcd((dir / "two.mov").string());
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, (mov::TmcdInfo{1, 30000, 1001, 30}));
}

TEST(FindTmcd, MissingAndCutOffFiles) {
  TempDir dir;
  auto missing = mov::find_tmcd((dir / "missing.mov").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  // A timecode track whose description lies past the end of a cut-off file.
  auto whole = fx::timecode_movie({});
  support::write_file(dir / "cut.mov", whole.substr(0, whole.size() - 20));
  auto cut = mov::find_tmcd((dir / "cut.mov").string());
  ASSERT_TRUE(cut) << cut.error();  // the damaged moov header ends the list: no track
  EXPECT_FALSE(cut->has_value());
}

// Each case rebases a fixture movie in place. The edit's media time is divided by the length of a
// timecode frame; whole frames are added to the counter and the remainder stays as the new media
// time. Movies that don't have one plain edit and one sample, or whose edit holds no whole frame,
// have to come back unchanged.
TEST(RebaseSingleTmcd, FoldsWholeFramesOfTheEditIntoTheCounter) {
  TempDir dir;
  struct Case {
    const char* name;
    fx::TimecodeMovie m;
    std::optional<std::uint64_t> want;  // nothing: the file must stay byte for byte
    std::uint32_t counter_after;
    std::uint64_t media_time_after = 0;  // what is left of the edit: less than a frame
  };
  auto with = [](auto edit) {
    fx::TimecodeMovie m;
    edit(m);
    return m;
  };
  // Worked remainders: 3000 - 2 x 1001 = 998, and 37120 - 72 x 512 = 256, half a frame. Where the
  // scales differ, 1000 units at 100 a second are 10 s, or 250 frames at 25 fps. The last case
  // ends on 4294967295, the largest value a 32-bit counter holds, and must still succeed.
  const Case cases[] = {
      {"250 at 25 fps", {}, 250, 90250},
      {"3003 of 30000 is 3 frames at 29.97",
       with([](auto& m) { m.media_time = 3003, m.media_timescale = 30000, m.tc_timescale = 30000,
                          m.frame_duration = 1001, m.frames = 30; }),
       3, 90003},
      // 2.997 frames: two go into the counter, the rest stays in the edit,
      // so every moment of the part still reads as it did.
      {"3000 of 30000 is 2 frames and 998 units at 29.97",
       with([](auto& m) { m.media_time = 3000, m.media_timescale = 30000, m.tc_timescale = 30000,
                          m.frame_duration = 1001; }),
       2, 90002, 998},
      // A picture track starting half a frame after the timecode's start.
      {"2.9 s at 25 fps in a 12800 time scale is 72 frames and a half",
       with([](auto& m) { m.media_time = 37120, m.media_timescale = 12800, m.tc_timescale = 12800,
                          m.frame_duration = 512; }),
       72, 90072, 256},
      {"less than one frame", with([](auto& m) { m.media_time = 256, m.media_timescale = 12800,
                                                 m.tc_timescale = 12800, m.frame_duration = 512; }),
       std::nullopt, 90000},
      {"edit version 1 and a 64-bit chunk offset",
       with([](auto& m) { m.elst_version = 1, m.use_co64 = true; }), 250, 90250},
      {"media header version 1", with([](auto& m) { m.mdhd_version = 1; }), 250, 90250},
      {"media time scale differs from the timecode's",
       with([](auto& m) { m.media_time = 1000, m.media_timescale = 100, m.frame_duration = 1; }), 250, 90250},
      {"two samples", with([](auto& m) { m.stts_first_count = 2; }), std::nullopt, 90000},
      {"two stts entries", with([](auto& m) { m.stts_entries = 2; }), std::nullopt, 90000},
      {"two edits", with([](auto& m) { m.elst_entries = 2; }), std::nullopt, 90000},
      {"media time 0", with([](auto& m) { m.media_time = 0; }), std::nullopt, 90000},
      {"empty edit", with([](auto& m) { m.media_time = -1; }), std::nullopt, 90000},
      {"no edit list", with([](auto& m) { m.with_edts = false; }), std::nullopt, 90000},
      {"zero frame duration", with([](auto& m) { m.frame_duration = 0; }), std::nullopt, 90000},
      {"not a timecode track", with([](auto& m) { m.handler = "vide"; }), std::nullopt, 90000},
      {"counter at the top",
       with([](auto& m) { m.counter = 4294967290u, m.media_time = 5; }), 5, 4294967295u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / "tc.mov";
    const auto before = fx::timecode_movie(c.m);
    support::write_file(path, before);
    auto got = mov::rebase_single_tmcd(path.string());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
    const auto after = support::read_file(path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(fx::get_u32(after, fx::timecode_movie_counter_at), c.counter_after);
    if (!c.want) {
      EXPECT_EQ(after, before);
    } else {
      // Only the counter and the media time changed.
      auto expect = before;
      // The new counter was checked above, so it is copied in and the final comparison covers the
      // other bytes.
      expect.replace(fx::timecode_movie_counter_at, 4, after.substr(fx::timecode_movie_counter_at, 4));
      const auto edit = before.find("elst");
      // After the 4-byte type come version and flags (4), the entry count (4) and the segment
      // duration, which takes 4 bytes in version 0 and 8 in version 1. That puts the first entry's
      // media time 12 or 16 bytes further on.
      const std::size_t field = edit + 4 + (c.m.elst_version == 1 ? 16 : 12);
      const std::string left = c.m.elst_version == 1 ? fx::u64(c.media_time_after)
                                                      : fx::u32(static_cast<std::uint32_t>(c.media_time_after));
      expect.replace(field, left.size(), left);
      EXPECT_EQ(after, expect);
    }
  }
}

// 4294967290 + 10 is 4294967300, five past the 32-bit limit, whereas the table's case with 5 just
// fits. Neither the counter nor the edit may be touched then, so the file is compared byte for
// byte.
TEST(RebaseSingleTmcd, CounterPast32BitsFailsAndLeavesTheFile) {
  TempDir dir;
  fx::TimecodeMovie m;
  m.counter = 4294967290u;
  m.media_time = 10;
  const auto before = fx::timecode_movie(m);
  support::write_file(dir / "tc.mov", before);
  auto got = mov::rebase_single_tmcd((dir / "tc.mov").string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "timecode out of range");
  EXPECT_EQ(support::read_file(dir / "tc.mov"), before);
}

// The function writes into the file it is given, so a link is refused rather than followed; the
// text is the system's message for ELOOP. The target's counter is read as well, to show that it
// kept its 90000.
TEST(RebaseSingleTmcd, RefusesASymbolicLinkAndAMissingFile) {
  TempDir dir;
  support::write_file(dir / "tc.mov", fx::timecode_movie({}));
  support::fs::create_symlink(dir / "tc.mov", dir / "link.mov");
  auto link = mov::rebase_single_tmcd((dir / "link.mov").string());
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "Too many levels of symbolic links");
  EXPECT_EQ(fx::get_u32(support::read_file(dir / "tc.mov"), fx::timecode_movie_counter_at), 90000u);
  auto missing = mov::rebase_single_tmcd((dir / "none.mov").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// An end-to-end check on a part that ffmpeg cuts without re-encoding. The source starts at
// 10:00:00:00 and the part at 1.92 s, which is 1.92 x 25 = 48 frames, so its first timecode is 1
// second and 23 frames later.
TEST(RebaseSingleTmcd, StreamCopiedPartStartsAtItsOwnTimecode) {
  TempDir dir;
  auto src = dir / "src.mov";
  ASSERT_TRUE(support::make_clip({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-c:v", "libx264",
                                  "-g", "25", "-timecode", "10:00:00:00", src.string()}));
  auto part = dir / "part.mov";
  // -map 0 takes the timecode track along with the picture; ffmpeg's default stream choice leaves
  // data streams out.
  ASSERT_EQ(support::run({support::ffmpeg().string(), "-nostdin", "-v", "error", "-ss", "1.92", "-i", src.string(),
                          "-t", "0.6", "-map", "0", "-copy_unknown", "-c", "copy", "-map_metadata", "0",
                          part.string()}),
            0);
  auto got = mov::rebase_single_tmcd(part.string());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, std::optional<std::uint64_t>(48));
  EXPECT_EQ(probe_timecode(part), "10:00:01:23\n");
  EXPECT_EQ(mediainfo_timecode(part), "10:00:01:23\n");
  // A second call finds the media time at 0 and leaves the part alone.
  auto again = mov::rebase_single_tmcd(part.string());
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->has_value());
}

}  // namespace

namespace {

// The counter comes from the sample itself, through the file's index: the
// same number whichever rate a reader would write it out at.
TEST(FirstTmcdCounter, ReadsTheSampleThroughTheIndex) {
  TempDir dir;
  struct Case {
    const char* name;
    fx::TimecodeMovie m;
    std::optional<std::uint32_t> want;
  };
  fx::TimecodeMovie plain, wide, other;
  plain.counter = 2100244;
  wide.counter = 7;
  wide.use_co64 = true;
  other.format = "xtcd";
  // Without a tmcd description the call succeeds with no value; the missing file below is a
  // failure instead.
  const Case cases[] = {{"stco", plain, 2100244u}, {"co64", wide, 7u}, {"no timecode description", other, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::write_file(dir / "tc.mov", fx::timecode_movie(c.m));
    auto got = mov::first_tmcd_counter((dir / "tc.mov").string());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_FALSE(mov::first_tmcd_counter((dir / "missing.mov").string()));
}

}  // namespace
