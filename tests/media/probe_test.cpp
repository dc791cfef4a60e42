// media::probe and the two command bodies on clips made by ffmpeg, and on
// the real files of ../shared/media.
#include "media/keyframes.h"
#include "media/probe.h"
#include "media/timecode.h"

#include "fixtures/media_clips.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <unistd.h>

namespace {

namespace fs = support::fs;

// These lavfi sources have no end of their own, so each clip made from them needs a -t among its
// output arguments or ffmpeg would not stop.
const std::vector<std::string> testsrc25 = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25"};
const std::vector<std::string> testsrc2997 = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30000/1001"};

// Takes the left list by value, so the shared source constants stay unchanged. A braced list
// cannot be an operand of +, which is why callers spell out std::vector<std::string>{...} on the
// right.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Makes clip `name` in the test's folder with ffmpeg arguments before the name.
std::string clip(const support::TempDir& dir, const std::string& name, const std::vector<std::string>& args) {
  const auto path = dir / name;
  EXPECT_TRUE(support::make_clip(args + std::vector<std::string>{path.string()}));
  return path.string();
}

// ASSERT_ macros cannot be used in a function that returns a value, so a failed probe is recorded
// with EXPECT_TRUE and a default ClipInfo goes back. The caller then runs on and its own checks
// fail against empty fields.
media::ClipInfo probed(const std::string& path) {
  auto info = media::probe(path);
  EXPECT_TRUE(info) << info.error();
  return info ? *info : media::ClipInfo{};
}

TEST(MediaProbe, MovWithTimecodeTrack) {
  support::TempDir dir;
  // -g 12 with -sc_threshold 0 fixes the distance between key frames: no scene cut can add one in
  // between. The spacing checked below is therefore 12 / 25 = 0.48 s.
  const auto path = clip(dir, "a.mov",
                         testsrc25 + std::vector<std::string>{"-f", "lavfi", "-i", "sine=r=48000", "-t", "2", "-c:v",
                                                              "libx264", "-pix_fmt", "yuv420p", "-g", "12",
                                                              "-sc_threshold", "0", "-c:a", "pcm_s24le", "-timecode",
                                                              "01:00:00:00"});
  const auto c = probed(path);
  EXPECT_EQ(c.name, "a.mov");
  EXPECT_EQ(c.folder, dir.path.string());
  EXPECT_EQ(c.extension, "mov");
  EXPECT_EQ(c.size, fs::file_size(path));
  EXPECT_EQ(c.container, "QuickTime / MOV");
  EXPECT_EQ(c.format_name, "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_FALSE(c.operational_pattern);
  EXPECT_DOUBLE_EQ(c.duration, 2.0);
  ASSERT_TRUE(c.video);
  EXPECT_EQ(c.video->codec_name, "h264");
  EXPECT_EQ(c.video->width, 320u);
  EXPECT_EQ(c.video->display_aspect, "4:3");
  EXPECT_EQ(c.video->chroma, "4:2:0");
  EXPECT_EQ(c.video->bit_depth, 8u);
  EXPECT_EQ(c.video->fps, 25.0);
  EXPECT_EQ(c.video->fps_label, "25");
  EXPECT_EQ(c.video->scan, "Progressive");
  ASSERT_EQ(c.audio.size(), 1u);
  EXPECT_EQ(c.audio[0].codec_name, "pcm_s24le");
  EXPECT_EQ(c.audio[0].bits, 24u);
  EXPECT_EQ(c.audio[0].sample_rate, 48000u);
  EXPECT_EQ(c.other_streams, std::vector<std::string>{"Timecode track"});
  ASSERT_TRUE(c.keyframe_interval);
  EXPECT_NEAR(*c.keyframe_interval, 0.48, 1e-9);
  EXPECT_FALSE(c.all_intra);
  EXPECT_TRUE(c.has_b_frames);
  EXPECT_TRUE(c.warnings.empty());
  ASSERT_TRUE(c.timecode);
  // One hour at 25 frames per second is 3600 * 25 = 90000 counts, the startCounter for
  // 01:00:00:00.
  EXPECT_EQ(json::dump(media::to_json(*c.timecode)),
            R"({"startCounter":90000,"counterRate":25.0,"numFrames":25,"dropFrame":false,"startOffset":0.0,)"
            R"("start":"01:00:00:00","source":"Timecode track"})");
  // The track's stream index is not part of the JSON, so it is checked on its own: video is 0,
  // audio 1, and the timecode track ffmpeg adds comes after them.
  EXPECT_EQ(c.timecode->tmcd_stream, 2u);

  auto at = media::timecode_at(path, 1.0);
  ASSERT_TRUE(at) << at.error();
  // Two layers: the outer result says whether the call worked, the inner one whether it gave a
  // timecode. Both must hold before **at is read.
  ASSERT_TRUE(*at);
  EXPECT_EQ(json::dump(media::to_json(**at)), R"({"counter":90025,"text":"01:00:01:00"})");
}

TEST(MediaProbe, DropFrameMovAndTimecodeAt) {
  support::TempDir dir;
  const auto path = clip(dir, "df.mov",
                         testsrc2997 + std::vector<std::string>{"-t", "1", "-c:v", "libx264", "-timecode", "01:00:00;00"});
  const auto c = probed(path);
  ASSERT_TRUE(c.video);
  EXPECT_EQ(c.video->fps_label, "29.97");
  ASSERT_TRUE(c.timecode);
  EXPECT_EQ(c.timecode->source, "Timecode track");
  EXPECT_EQ(c.timecode->start, "01:00:00;00");
  // Drop-frame skips two numbers each minute except every tenth: 30 * 3600 = 108000 for the hour,
  // less 2 * 54 = 108, gives 107892.
  EXPECT_EQ(c.timecode->start_counter, 107892);
  EXPECT_EQ(c.timecode->num_frames, 30u);
  EXPECT_TRUE(c.timecode->drop_frame);
  EXPECT_DOUBLE_EQ(c.timecode->counter_rate, 30000.0 / 1001.0);
  // 0.5 s is frame 15 of the clip, read back through the track's sample.
  EXPECT_EQ(media::counter_at(path, *c.timecode, 0.5005), 107892 + 15);
  // 0.5005 * 30000 / 1001 is 15, a whole frame. A plain 0.5 would give 14.985 and make the result
  // hang on rounding.
  auto at = media::timecode_at(path, 0.5005);
  ASSERT_TRUE(at && *at);
  EXPECT_EQ((*at)->text, "01:00:00;15");
}

TEST(MediaProbe, TimecodeSourcesOfOtherContainers) {
  support::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Empty means that no timecode is expected at all; start is then not looked at.
    std::optional<std::string> source;
    std::string start;
    std::vector<std::string> other_streams;
    std::optional<std::string> op;
  };
  const Case cases[] = {
      {"tmcd.mp4", testsrc25 + std::vector<std::string>{"-t", "1", "-c:v", "libx264", "-timecode", "10:00:00:00",
                                                        "-write_tmcd", "on"},
       "Timecode track", "10:00:00:00", {"Timecode track"}, std::nullopt},
      {"tag.mxf", testsrc25 + std::vector<std::string>{"-t", "1", "-c:v", "mpeg2video", "-timecode", "01:00:00:00"},
       "File tag", "01:00:00:00", {}, "OP1a"},
      {"plain.ts", testsrc25 + std::vector<std::string>{"-t", "1", "-c:v", "libx264", "-g", "12"}, std::nullopt, "",
       {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = probed(clip(dir, c.name, c.args));
    // Stops here when only one side has a timecode, so *c.source below is read only when it is
    // set.
    ASSERT_EQ(info.timecode.has_value(), c.source.has_value());
    if (info.timecode) {
      EXPECT_EQ(info.timecode->source, *c.source);
      EXPECT_EQ(info.timecode->start, c.start);
    }
    EXPECT_EQ(info.other_streams, c.other_streams);
    EXPECT_EQ(info.operational_pattern, c.op);
  }
}

TEST(MediaProbe, KeyframeSpacing) {
  support::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<double> interval;
    bool all_intra;
  };
  // One case per outcome: every frame a key frame, so the spacing is one frame, 1 / 25 = 0.04 s; a
  // single key frame in 50 frames, so there is no second one to measure to; and a regular group of
  // 12, 0.48 s. The second case also shows that a missing interval does not count as all-intra.
  const Case cases[] = {
      {"prores.mov", testsrc25 + std::vector<std::string>{"-t", "1", "-c:v", "prores_ks", "-profile:v", "0"}, 0.04,
       true},
      {"onekey.mov",
       testsrc25 + std::vector<std::string>{"-t", "2", "-c:v", "libx264", "-g", "1000", "-sc_threshold", "0"},
       std::nullopt, false},
      {"gop12.ts", testsrc25 + std::vector<std::string>{"-t", "2", "-c:v", "libx264", "-g", "12", "-sc_threshold", "0"},
       0.48, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto k = media::keyframe_spacing(clip(dir, c.name, c.args), 0);
    ASSERT_EQ(k.interval.has_value(), c.interval.has_value());
    if (k.interval) {
      EXPECT_NEAR(*k.interval, *c.interval, 1e-6);
    }
    EXPECT_EQ(k.all_intra, c.all_intra);
  }
}

TEST(MediaProbe, CoverArtIsNeitherVideoNorFrameRate) {
  support::TempDir dir;
  const auto cover = clip(dir, "cover.png", {"-f", "lavfi", "-i", "color=red:size=64x64", "-frames:v", "1"});
  // The PNG is mapped as a video stream and marked attached_pic, so the file does hold a video
  // stream that probe must tell apart from real video. The timecode here is plain metadata, not a
  // track.
  const auto path = clip(dir, "song.mp3",
                         {"-f", "lavfi", "-i", "sine=r=44100", "-i", cover, "-t", "1", "-map", "0", "-map", "1",
                          "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic", "-metadata",
                          "timecode=00:00:10:00"});
  const auto c = probed(path);
  EXPECT_FALSE(c.video);
  EXPECT_EQ(c.warnings, std::vector<std::string>{"No video track found."});
  EXPECT_EQ(c.audio.size(), 1u);
  EXPECT_TRUE(c.other_streams.empty());
  ASSERT_TRUE(c.timecode);
  EXPECT_EQ(c.timecode->num_frames, 1u);  // no video: one count per second
  // timecode_at takes 25 when there is no video, never the picture's 90000.
  auto at = media::timecode_at(path, 1.0);
  ASSERT_TRUE(at && *at);
  // The tag's 10 s at 25 counts are 250, and one second more makes 275. At the one count per
  // second that probe reports, the counter would have been 11.
  EXPECT_EQ(json::dump(media::to_json(**at)), R"({"counter":275,"text":"00:00:11:00"})");
}

TEST(MediaProbe, FailuresAndOddNames) {
  support::TempDir dir;
  const auto missing = (dir / "missing.mov").string();
  auto gone = media::probe(missing);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), missing + ": No such file or directory");
  auto no_tc = media::timecode_at(missing, 0);
  ASSERT_FALSE(no_tc);
  // Both entry points must report a missing file in the same words.
  EXPECT_EQ(no_tc.error(), gone.error());

  support::write_file(dir / "junk.mov", "not a clip at all");
  EXPECT_FALSE(media::probe((dir / "junk.mov").string()));

  // Names ffprobe would take for an option or a protocol when handed on as given.
  const auto source = clip(dir, "src.mov", testsrc25 + std::vector<std::string>{"-t", "1", "-c:v", "libx264"});
  const auto old_cwd = fs::current_path();
  // The odd names only work as a trap when passed bare: with a folder in front, the dash would no
  // longer come first, nor would "concat:". Hence the change of working directory, which holds for
  // the whole process and is undone after the loop.
  fs::current_path(dir.path);
  for (const std::string name : {"-x.mov", "concat:src.mov|src.mov"}) {
    SCOPED_TRACE(name);
    fs::copy_file(source, dir / name);
    auto info = media::probe(name);
    ASSERT_TRUE(info) << info.error();
    // The path comes back exactly as given, whatever form is handed to ffprobe, and a bare name
    // has an empty folder.
    EXPECT_EQ(info->path, name);
    EXPECT_EQ(info->folder, "");
    EXPECT_NEAR(info->duration, 1.0, 0.05);
    // The source clip was made without a timecode, so only the success of the call is checked, not
    // a value.
    auto at = media::timecode_at(name, 0);
    EXPECT_TRUE(at) << at.error();
  }
  fs::current_path(old_cwd);
}

TEST(MediaProbe, DecimalCommaLocaleChangesNothing) {
  support::TempDir dir;
  const auto path = clip(dir, "df.mov",
                         testsrc2997 + std::vector<std::string>{"-t", "1", "-c:v", "libx264", "-timecode", "01:00:00;00"});
  // The reference is taken before the locale changes. The same file is probed again below, so a
  // difference can only come from the locale.
  const auto c_locale = json::dump(media::to_json(probed(path)));
  // setlocale returns null and leaves the locale as it was when the name is unknown, so skipping
  // here needs no restore.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale here";
  const auto german = json::dump(media::to_json(probed(path)));
  // The locale is shared by the whole process, so it is put back before the checks and for the
  // tests that follow.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(german, c_locale);
  // Equal texts could still be equally wrong, so the value itself is checked too: 30000 / 1001
  // with a decimal point and all its digits.
  EXPECT_NE(c_locale.find(R"("fps":29.97002997002997)"), std::string::npos) << c_locale;
}

}  // namespace
