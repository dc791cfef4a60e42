/*
 * Cuts parts out of small generated clips with write_part and judges the written files by ffprobe,
 * by ffmpeg's decoder, by raw bytes and by name. Parts are cut either by copying whole groups of
 * pictures, which may widen the asked range, or natively for a camera's MXF; the returned
 * cut_start and cut_end say what was really kept, and the checks start from them. The global
 * CANCEL is read during write_part, so a test that raises it lowers it again before its next
 * assertion. Failed and cancelled cuts must leave no file in the output folder.
 */
#include "export/pipeline.h"
#include "export/state.h"

#include "fixtures/mxf_camera.h"
#include "base/text.h"
#include "helpers.h"
#include "recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace {

using namespace export_;
using namespace testing_export;
using support::TempDir;

// At 25 pictures a second for 4 s the clip has 100 pictures, 0.04 s apart; the times expected in
// the tests below follow from that.
const std::vector<std::string> small_video = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4"};
const std::vector<std::string> sine = {"-f", "lavfi", "-i", "sine=duration=4:sample_rate=48000"};

// Joins the groups in the order given. The order matters to ffmpeg: the inputs come first, then
// the options of the output.
std::vector<std::string> clip_args(std::initializer_list<std::vector<std::string>> groups) {
  std::vector<std::string> args;
  for (const auto& g : groups) args.insert(args.end(), g.begin(), g.end());
  return args;
}

struct VideoFrame {
  double pts;
  std::uint64_t size;
};

// The shown video frames of a file in presentation order, in seconds from
// its first frame, and the file's stream count.
struct Seen {
  std::vector<VideoFrame> frames;
  double start_time = 0;
  std::size_t streams = 0;
  // Stays at -1 when the file has no sound packet, so a check against the part's length then
  // fails.
  double last_audio = -1;
};

// Reads packets, not decoded pictures, so the sizes are those stored in the file. All times are
// made relative to the file's start time, which lets a source and its part be compared although
// their clocks differ.
Seen look_at(const std::string& path) {
  Seen s;
  for (const auto& line : ffprobe_lines({"-show_entries", "format=start_time,nb_streams", "-of", "csv=p=0", path})) {
    auto comma = line.find(',');
    // ffprobe's own order: nb_streams before start_time.
    s.streams = std::stoul(line.substr(0, comma));
    s.start_time = std::stod(line.substr(comma + 1));
  }
  for (const auto& line : ffprobe_lines({"-select_streams", "v:0", "-show_entries", "packet=pts_time,size,flags",
                                         "-of", "csv=p=0", path})) {
    // A line reads like "0.080000,1234,K__": time, size, flags. A D among the flags marks a packet
    // the player decodes but does not show, such as one hidden by an edit list, so it is left out.
    auto a = line.find(','), b = line.find(',', a + 1);
    if (a == std::string::npos || b == std::string::npos || line.substr(b + 1).find('D') != std::string::npos)
      continue;
    s.frames.push_back({std::stod(line.substr(0, a)) - s.start_time, std::stoull(line.substr(a + 1, b - a - 1))});
  }
  // Packets come in decoding order; with B-frames that is not the order in which they are shown.
  std::sort(s.frames.begin(), s.frames.end(), [](auto& x, auto& y) { return x.pts < y.pts; });
  for (const auto& line :
       ffprobe_lines({"-select_streams", "a:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0", path}))
    s.last_audio = std::max(s.last_audio, std::stod(line) - s.start_time);
  return s;
}

// The id is fixed because the test of the first progress event compares the whole payload, id
// included.
PartJob part_of(const std::string& source, double in, double out, std::string name = "") {
  return PartJob{"part-1", source, in, out, std::move(name)};
}

struct Case {
  const char* name;
  // The extension picks the container ffmpeg writes unless the options name one, and the text
  // before the first dot becomes the test's name.
  const char* file;
  std::vector<std::string> make;
  double in, out;
};

// Every clip end to end: the part holds exactly the source's frames of
// [cutStart, cutEnd), byte sizes in the same order, starts at 0, has every
// stream, and the sound runs to the end.
std::vector<Case> copy_cases() {
  // A keyframe every 12 pictures is one every 0.48 s. Scene detection is turned off so that no
  // extra keyframe breaks this grid.
  const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "3", "-g", "12",
                                         "-sc_threshold", "0", "-pix_fmt", "yuv420p"};
  const std::vector<std::string> aac = {"-c:a", "aac", "-shortest"};
  return {
      {"MOV, B-frames, AAC, timecode track", "bframes.mov",
       clip_args({small_video, sine, x264, aac, {"-timecode", "01:00:00:00"}}), 1.0, 2.0},
      {"MP4 without timecode", "plain.mp4", clip_args({small_video, sine, x264, aac}), 0.5, 1.5},
      {"MP4 with a timecode track", "tc.mp4", clip_args({small_video, sine, x264, aac, {"-timecode", "01:00:00:00"}}),
       1.0, 3.0},
      {"MTS of 192-byte packets with a start time", "clip.MTS",
       clip_args({small_video, sine, x264, {"-c:a", "mp2", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}}), 1.0, 2.0},
      {"MXF OP1a MPEG-2 and PCM with a timecode tag", "op1a.mxf",
       clip_args({small_video, sine, {"-c:v", "mpeg2video", "-g", "12", "-c:a", "pcm_s16le", "-timecode",
                                      "10:00:00:00"}}),
       1.0, 2.0},
      {"ProRes and PCM", "prores.mov", clip_args({small_video, sine, {"-c:v", "prores_ks", "-c:a", "pcm_s16le"}}),
       1.3, 2.1},
      {"all-intra H.264", "intra.mp4",
       clip_args({small_video, sine, {"-c:v", "libx264", "-preset", "ultrafast", "-g", "1"}, aac}), 1.3, 2.1},
      {"to the clip's end", "end.mov", clip_args({small_video, sine, x264, aac}), 2.5, 4.0},
  };
}

class ExportCopiedPart : public ::testing::TestWithParam<Case> {};

TEST_P(ExportCopiedPart, HoldsExactlyItsRange) {
  const Case& c = GetParam();
  {
    TempDir dir;
    const std::string source = (dir / c.file).string();
    auto args = c.make;
    // ffmpeg applies options to the output named after them, so the path must come last.
    args.push_back(source);
    ASSERT_TRUE(support::make_clip(args));
    Recorder rec;
    PartResult result;
    CANCEL = false;
    const auto digest = support::file_digest(source);
    auto w = write_part(rec.handle(), part_of(source, c.in, c.out), (dir / "out").string(), result, 0);
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(support::file_digest(source), digest) << "the source changed";
    EXPECT_FALSE(w->native);
    // A copied part can only begin at a keyframe, so the cut may start before the asked in point
    // and end after the out point, but must never be narrower.
    EXPECT_LE(result.cut_start, c.in + 1e-6);
    EXPECT_GE(result.cut_end, c.out - 1e-3);
    EXPECT_EQ(result.cut_start, w->cut_start);

    const Seen src = look_at(source), part = look_at(w->output);
    // The expected sizes come from the cut that write_part reports. Both bounds are moved down by
    // 0.1 ms, so that rounding neither drops the picture at cut_start nor lets in the one at
    // cut_end.
    std::vector<std::uint64_t> want, got;
    for (const auto& f : src.frames)
      if (f.pts >= w->cut_start - 1e-4 && f.pts < w->cut_end - 1e-4) want.push_back(f.size);
    for (const auto& f : part.frames) got.push_back(f.size);
    EXPECT_EQ(got, want);
    ASSERT_FALSE(part.frames.empty());
    // The last picture's own duration is not in this difference: ten pictures at 25 a second span
    // 0.36 s of a 0.4 s part.
    EXPECT_LT(part.frames.back().pts - part.frames.front().pts, w->length);
    EXPECT_EQ(part.streams, src.streams);
    // A transport stream's start time is its sound's, ahead of the picture.
    if (!text::iequals(w->extension, "mts")) {
      EXPECT_NEAR(part.frames.front().pts, 0.0, 0.002);
      // A packet's time is its beginning, so the last one lies a little before the end; an AAC
      // packet of 1024 samples at 48 kHz lasts about 21 ms.
      EXPECT_GE(part.last_audio, w->length - 0.1);
    }
    auto events = rec.taken();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(json::dump(events.front().payload), R"({"id":"part-1","phase":"prepare","fraction":0.0})");
    // The path is shared state, so it is read under its lock. It still names the finished part
    // after write_part has returned.
    std::lock_guard<std::mutex> hold(CURRENT_OUTPUT.lock);
    EXPECT_EQ(CURRENT_OUTPUT.path, w->output);
  }
}

// GoogleTest takes only letters, digits and underscores in these names and wants them unique, so
// the extension is cut off and two clips must not share a stem.
INSTANTIATE_TEST_SUITE_P(Clips, ExportCopiedPart, ::testing::ValuesIn(copy_cases()),
                         [](const auto& info) { return std::string(info.param.file).substr(0, std::string(info.param.file).find('.')); });

// x264's open GOPs: the two pictures decoded after each keyframe are shown
// before it and reference it. A part must not keep them without their
// keyframe: its frames must decode to exactly the source's frames.
TEST(ExportPipeline, OpenGopPartDecodesToTheSourcesFrames) {
  TempDir dir;
  const std::string source = (dir / "open.mov").string();
  ASSERT_TRUE(support::make_clip(clip_args({small_video, {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g",
                                                          "12", "-sc_threshold", "0", "-x264-params", "open_gop=1",
                                                          "-pix_fmt", "yuv420p", source}})));
  Recorder rec;
  PartResult result;
  CANCEL = false;
  auto w = write_part(rec.handle(), part_of(source, 1.0, 1.9), (dir / "out").string(), result, 0);
  ASSERT_TRUE(w) << w.error();
  // Keyframes every 0.48 s; the one at 1.92 has its leading pictures at
  // 1.84 and 1.88, before the out point, so the part ends before those of
  // the keyframe at 2.40.
  EXPECT_NEAR(w->cut_start, 0.96, 1e-6);
  // The keyframe at 2.40 s has two leading pictures, at 2.32 and 2.36 s, so the part stops where
  // the first of them begins.
  EXPECT_NEAR(w->cut_end, 2.32, 1e-6);
  const auto all = support::decode_frames({"-i", source}, {"0:v:0"});
  // Rounding guards against a product just below a whole number. Here 0.96 * 25 = 24 and 2.32 * 25
  // = 58, so pictures 24 to 57 are compared.
  const auto first = static_cast<std::ptrdiff_t>(std::lround(w->cut_start * 25));
  const auto end = static_cast<std::ptrdiff_t>(std::lround(w->cut_end * 25));
  ASSERT_GE(static_cast<std::ptrdiff_t>(all.size()), end);
  const std::vector<support::DecodedFrame> want(all.begin() + first, all.begin() + end);
  EXPECT_EQ(support::decode_frames({"-i", w->output}, {"0:v:0"}), want);
}

TEST(ExportPipeline, ContainerDetailsOfTheWrittenParts) {
  TempDir dir;
  const std::string mts = (dir / "clip.MTS").string(), mp4 = (dir / "tc.mp4").string();
  ASSERT_TRUE(support::make_clip(clip_args({small_video, sine, {"-c:v", "libx264", "-g", "12", "-c:a", "mp2", "-f",
                                                                "mpegts", "-mpegts_m2ts_mode", "1", mts}})));
  ASSERT_TRUE(support::make_clip(
      clip_args({small_video, sine, {"-c:v", "libx264", "-g", "12", "-c:a", "aac", "-timecode", "01:00:00:00", mp4}})));
  Recorder rec;
  PartResult result;
  auto ts = write_part(rec.handle(), part_of(mts, 1.0, 2.0), dir.path.string(), result, 0);
  ASSERT_TRUE(ts) << ts.error();
  // The stream's own clock does not start at zero. That offset is held apart from cut_start, which
  // is counted from the file's start.
  EXPECT_GT(ts->time_offset, 1.0);
  // The keyframe at 0.96 s of the picture; the file's start time is its
  // sound's, 10 ms ahead of the first picture.
  EXPECT_NEAR(ts->cut_start, 0.97, 0.002);
  // Without a timecode the name carries the cut start in seconds: 0.97 s becomes 0000-97s.
  EXPECT_EQ(support::fs::path(ts->output).filename(), "clip_0000-97s.MTS");
  auto bytes = support::read_file(ts->output);
  ASSERT_GT(bytes.size(), 400u);
  // Each 188-byte transport packet follows a 4-byte header, so the sync byte 0x47 stands at 4, 4 +
  // 192 and 4 + 384.
  EXPECT_EQ(bytes[4], 0x47);
  EXPECT_EQ(bytes[196], 0x47);
  EXPECT_EQ(bytes[388], 0x47);

  auto qt = write_part(rec.handle(), part_of(mp4, 1.0, 2.0), dir.path.string(), result, 0);
  ASSERT_TRUE(qt) << qt.error();
  // The start 01:00:00:00 plus 0.96 s * 25 = 24 frames gives 01:00:00:24, written with dashes.
  EXPECT_EQ(support::fs::path(qt->output).filename(), "tc_01-00-00-24.mp4");
  EXPECT_EQ(ffprobe_lines({"-show_entries", "format_tags=major_brand", "-of", "csv=p=0", qt->output}),
            ffprobe_lines({"-show_entries", "format_tags=major_brand", "-of", "csv=p=0", mp4}));
  std::string err;
  EXPECT_EQ(support::run({support::ffmpeg().string(), "-v", "error", "-i", qt->output, "-f", "null", "-"}, nullptr,
                         &err),
            0)
      << err;
  // ffmpeg can report damaged pictures and still exit with 0, so its error output must be empty
  // too.
  EXPECT_EQ(err, "");
}

// The first keyframe of an edit-listed MP4 lies before 0: the part starts
// at 0 in name and report, and keeps the hidden pre-roll.
TEST(ExportPipeline, EditListedSourceStartsAtZeroAndKeepsItsPreRoll) {
  TempDir dir;
  const std::string base = (dir / "base.mp4").string(), source = (dir / "el.mp4").string();
  ASSERT_TRUE(support::make_clip(clip_args(
      {small_video, sine, {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "25", "-c:a", "aac", base}})));
  // The base has a keyframe each second. Copying from 0.6 s must begin at the one at 0, which then
  // lies at -0.6 s in the new file, hidden by the edit list.
  ASSERT_TRUE(support::make_clip({"-ss", "0.6", "-i", base, "-c", "copy", "-t", "2", source}));
  Recorder rec;
  PartResult result;
  auto w = write_part(rec.handle(), part_of(source, 0.2, 1.0), dir.path.string(), result, 0);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(result.cut_start, 0.0);
  EXPECT_EQ(support::fs::path(w->output).filename(), "el_0000-00s.mp4");
  auto hidden = ffprobe_lines({"-select_streams", "v:0", "-show_entries", "packet=flags", "-of", "csv=p=0", w->output});
  EXPECT_GT(std::count_if(hidden.begin(), hidden.end(), [](auto& l) { return l.find('D') != std::string::npos; }),
            0);
  const Seen part = look_at(w->output);
  ASSERT_FALSE(part.frames.empty());
  EXPECT_NEAR(part.frames.front().pts, 0.0, 0.002);
}

TEST(ExportPipeline, CameraMxfIsCutNativelyFromItsCleanStart) {
  TempDir dir;
  // Long-GOP: an IDR picture every tenth frame, P pictures between.
  fx::CameraOptions o;
  o.frame_count = 50;
  for (std::uint64_t i = 0; i < o.frame_count; ++i) {
    fx::CameraFrame f;
    if (i % 10 != 0) {
      f.flags = 0x22;
      // Points back to the group's keyframe: frame 13 gets -3. It never goes below -9, so it fits
      // in eight bits.
      f.key_frame_offset = static_cast<std::int8_t>(-static_cast<int>(i % 10));
      f.picture = fx::h264_p_picture();
    }
    o.frames.push_back(f);
  }
  const auto source = dir / "C0001.MXF";
  fx::write_camera(o, source);
  Recorder rec;
  PartResult result;
  CANCEL = false;
  const auto digest = support::file_digest(source);
  auto w = write_part(rec.handle(), part_of(source.string(), 0.5, 1.0), (dir / "out").string(), result, 0);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(support::file_digest(source), digest) << "the source changed";
  EXPECT_TRUE(w->native);
  ASSERT_TRUE(w->clean_frames);
  // The in point, 0.5 s * 25 = 12.5, goes back to the keyframe at 10; the out point is frame 25,
  // not included. That leaves the 15 packets counted below, and no widening to the keyframe at 30.
  EXPECT_EQ(w->clean_frames->first, 10u);
  EXPECT_EQ(w->clean_frames->second, 25u);
  EXPECT_DOUBLE_EQ(result.cut_start, 0.4);
  EXPECT_DOUBLE_EQ(result.cut_end, 1.0);
  EXPECT_EQ(support::fs::path(w->output).filename(), "C0001_10-00-00-10.MXF");
  auto frames = ffprobe_lines({"-select_streams", "v:0", "-count_packets", "-show_entries", "stream=nb_read_packets",
                               "-of", "csv=p=0", w->output});
  EXPECT_EQ(frames, std::vector<std::string>{"15"});
  auto events = rec.taken();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [](const Event& e) { return e.payload["phase"] == "copy"; }));

  // A cancel during the native cut leaves nothing behind.
  CANCEL = true;
  auto cancelled = write_part(rec.handle(), part_of(source.string(), 0.5, 1.0), (dir / "c").string(), result, 0);
  // Lowered before the assertion, since a failing ASSERT leaves the test at once and would pass
  // the flag on to later tests.
  CANCEL = false;
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Cancelled");
  // The folder itself must remain: is_empty throws when the path does not exist.
  EXPECT_TRUE(support::fs::is_empty(dir / "c"));
}

TEST(ExportPipeline, FailuresLeaveNoFileBehind) {
  TempDir dir;
  const std::string sound = (dir / "sound.m4a").string(), clip = (dir / "clip.mov").string();
  ASSERT_TRUE(support::make_clip(clip_args({sine, {"-c:a", "aac", sound}})));
  ASSERT_TRUE(support::make_clip(clip_args({small_video, {"-c:v", "libx264", "-g", "12", clip}})));
  Recorder rec;
  struct Case {
    const char* name;
    PartJob part;
    std::string out_dir;
    bool cancel;
    // Null where only a non-empty error is asked for, not its exact text.
    const char* want;
  };
  // A plain file, so that no folder can be created beneath it.
  support::write_file(dir / "file", "x");
  const Case cases[] = {
      {"no video", part_of(sound, 0, 1), (dir / "o1").string(), false, "No video track"},
      {"NUL in the name", part_of(clip, 0, 1, std::string("a\0b", 3)), (dir / "o2").string(), false,
       "The part's file name or a path contains a NUL character; no file can be named that way"},
      {"folder under a file", part_of(clip, 0, 1), (dir / "file/sub").string(), false,
       "Could not create the folder: Not a directory"},
      {"cancelled copy", part_of(clip, 0, 3), (dir / "o3").string(), true, "Cancelled"},
      {"missing source", part_of((dir / "gone.mov").string(), 0, 1), (dir / "o4").string(), false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PartResult result;
    CANCEL = c.cancel;
    auto got = write_part(rec.handle(), c.part, c.out_dir, result, 0);
    CANCEL = false;
    ASSERT_FALSE(got);
    if (c.want) {
      EXPECT_EQ(got.error(), c.want);
    }
    EXPECT_FALSE(got.error().empty());
    std::error_code ec;
    // The folder may never have been made, as under the plain file; the error_code forms keep such
    // a path from throwing.
    EXPECT_TRUE(!support::fs::exists(c.out_dir, ec) || support::fs::is_empty(c.out_dir, ec));
  }
}

}  // namespace
