// The proof's strength: parts altered as a buggy muxer or a damaged disk
// would alter them fail and are deleted; sources that lack the asked range
// fail; kinds of clip whose good parts used to fail are proved good; and no
// damaged input ends the process.
#include "alterations.h"
#include "helpers.h"
#include "stand_in.h"

#include "export/run.h"
#include "export/state.h"
#include "fixtures/action_camera.h"
#include "fixtures/mxf_camera.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

namespace fs = std::filesystem;
using export_::PartJob;
using export_::PartResult;
using testing_export::joined;
using testing_export::make_clip_at;
using testing_export::StandInFolder;

const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=6"};
const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6"};
const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "12", "-bf", "2"};

// Every finding of a result: its error, its problem and each check's note.
std::string findings_of(const json::Value& r) {
  std::string all;
  for (const char* key : {"error", "problem"})
    if (r.contains(key) && r[key].is_string()) all += r[key].get<std::string>() + " | ";
  if (r.contains("checks") && r["checks"].is_array())
    for (const auto& c : r["checks"])
      if (c.contains("note") && c["note"].is_string()) all += c["note"].get<std::string>() + " | ";
  return all;
}

std::string findings_of(const PartResult& r) { return findings_of(export_::to_json(r)); }

std::size_t entries_in(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

TEST(Alterations, ChangeWhatTheyName) {
  support::TempDir dir;
  auto clip = dir / "clip.mov";
  ASSERT_TRUE(make_clip_at(clip, joined({picture, tone, h264, {"-c:a", "aac"}})));
  const auto before = support::read_file(clip);
  for (const char* name : {"video_timescale_x1.2", "sound_timescale_x1.02", "ctts_swap",
                           "byte_flipped"}) {
    SCOPED_TRACE(name);
    support::write_file(clip, before);
    EXPECT_EQ(testing_export::alter(name, clip), "");
    EXPECT_NE(support::read_file(clip), before);
  }
  EXPECT_EQ(testing_export::alter("no_such", clip), "no alteration named no_such");
}

// A part altered after ffmpeg wrote it, before the engine restores and
// proves it: the stand-in runs the real ffmpeg, then alters its part.
struct MuxerFault {
  const char* name;
  std::string file;
  std::vector<std::string> make;
  std::string alteration;  // empty: none, the part must stay good
  std::string finding;
};
void PrintTo(const MuxerFault& c, std::ostream* os) { *os << c.name; }

class AlteredByTheMuxer : public ::testing::TestWithParam<MuxerFault> {};

TEST_P(AlteredByTheMuxer, FailsAndIsDeleted) {
  const auto& c = GetParam();
  support::TempDir dir;
  auto source = dir / c.file;
  ASSERT_TRUE(make_clip_at(source, c.make));
  StandInFolder tools;
  auto run = tools.export_part(source.string(), 1, 4, (dir / "out").string(), c.alteration);
  ASSERT_TRUE(run.result.is_object()) << run.output;
  if (c.alteration.empty()) {
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.result["ok"], true) << run.output;
    return;
  }
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.result["ok"], false);
  EXPECT_TRUE(run.result["output"].is_null());
  EXPECT_EQ(entries_in(dir / "out"), 0u) << "the altered part was left";
  EXPECT_NE(findings_of(run.result).find(c.finding), std::string::npos) << run.output;
}

const std::string other_times = "packet(s) are at other times than in the original (first: ";

INSTANTIATE_TEST_SUITE_P(
    StandIn, AlteredByTheMuxer,
    ::testing::Values(
        MuxerFault{"unaltered", "clip.mov", joined({picture, tone, h264, {"-c:a", "aac", "-timecode", "01:00:00:00"}}),
                   "", ""},
        MuxerFault{"picture_plays_fast", "clip.mov", joined({picture, tone, h264, {"-c:a", "aac"}}),
                   "video_timescale_x1.2", other_times},
        MuxerFault{"composition_offsets_swapped", "clip.mov", joined({picture, tone, h264, {"-c:a", "aac"}}),
                   "ctts_swap", other_times},
        MuxerFault{"frame_durations_swapped", "vfr.mp4",
                   joined({picture, tone, {"-vf", "select='not(eq(mod(n\\,3)\\,2))'", "-fps_mode", "vfr", "-c:v",
                                            "libx264", "-preset", "ultrafast", "-g", "12", "-bf", "0", "-c:a", "aac"}}),
                   "stts_swap", other_times},
        MuxerFault{"sound_drifts", "pcm.mov", joined({picture, tone, h264, {"-c:a", "pcm_s16le"}}),
                   "sound_timescale_x1.02", other_times},
        MuxerFault{"byte_flipped", "clip.mp4", joined({picture, tone, h264, {"-c:a", "aac"}}), "byte_flipped",
                   "Bytes differ from the original"}),
    [](const ::testing::TestParamInfo<MuxerFault>& info) { return std::string(info.param.name); });

// A copy that stopped half-way: the index promises 10 s, the media data
// ends at 6 s. The asked range 7-9 s is not there, and the part must say so.
TEST(SourceRange, AnOriginalWithoutTheAskedPicturesFails) {
  support::TempDir dir;
  auto whole = dir / "whole.mp4";
  ASSERT_TRUE(make_clip_at(whole, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=10", "-c:v", "libx264",
                           "-preset", "ultrafast", "-g", "12", "-movflags", "+faststart"}));
  auto bytes = support::read_file(whole);
  auto truncated = dir / "copy.mp4";
  support::write_file(truncated, bytes.substr(0, bytes.size() * 6 / 10));
  auto r = export_::export_part(app::Handle{}, PartJob{"p", truncated.string(), 7, 9, ""}, (dir / "out").string(), 0);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(findings_of(r).find("The original has no pictures from "), std::string::npos) << findings_of(r);
  EXPECT_NE(findings_of(r).find(" s on; the file may be damaged"), std::string::npos) << findings_of(r);
  EXPECT_EQ(entries_in(dir / "out"), 0u);
}

// An alteration of a part once it is written (it lands when the
// verification starts, so everything it reads sees it), and what the
// proof must find.
struct PartAlteration {
  const char* alteration;
  std::string finding;
};
void PrintTo(const PartAlteration& c, std::ostream* os) { *os << c.alteration; }
std::string alteration_name(const ::testing::TestParamInfo<PartAlteration>& info) {
  return info.param.alteration;
}

// A natively cut part altered.
class NativePartAltered : public ::testing::TestWithParam<PartAlteration> {};

TEST_P(NativePartAltered, FailsAndIsDeleted) {
  const auto& c = GetParam();
  support::TempDir dir;
  auto source = dir / "C0001.MXF";
  fx::CameraOptions o;
  o.frame_count = 100;
  fx::write_camera(o, source);
  auto [r, problem] = testing_export::export_altered(source, 1, 2, dir / "out", c.alteration);
  ASSERT_EQ(problem, "");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.deleted);
  EXPECT_EQ(entries_in(dir / "out"), 0u);
  EXPECT_NE(findings_of(r).find(c.finding), std::string::npos) << findings_of(r);
}

INSTANTIATE_TEST_SUITE_P(
    Native, NativePartAltered,
    ::testing::Values(PartAlteration{"mxf_essence_byte", "Bytes differ from the original"},
                      PartAlteration{"mxf_index_offset", "The part's frame index differs from the original's"},
                      PartAlteration{"mxf_header_timecode", "the MXF header starts at 10:00:01:01, expected 10:00:01:00"},
                      PartAlteration{"mxf_system_timecode", "The part's content packages differ from the original's"}),
    alteration_name);

// A QuickTime part that says it lasts longer than its cut, once it is
// written: a player that trusts it ends the part in a frozen picture.
class LongerThanItsCut : public ::testing::TestWithParam<PartAlteration> {};

TEST_P(LongerThanItsCut, FailsAndIsDeleted) {
  support::TempDir dir;
  auto source = dir / "clip.mov";
  ASSERT_TRUE(make_clip_at(source, joined({picture, tone, h264, {"-c:a", "aac", "-timecode", "01:00:00:00"}})));
  auto [r, problem] = testing_export::export_altered(source, 1, 3, dir / "out", GetParam().alteration);
  ASSERT_EQ(problem, "");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.deleted);
  EXPECT_EQ(r.problem.value_or(""), GetParam().finding) << findings_of(r);
}

// The cut runs from the keyframe at 0.96 s to the one at 3.36 s.
INSTANTIATE_TEST_SUITE_P(
    Headers, LongerThanItsCut,
    ::testing::Values(PartAlteration{"movie_lasts_twice", "The part says it lasts 4.800 s, the cut 2.400 s"},
                      PartAlteration{"sound_track_lasts_twice", "Audio track 2 says it lasts 4.800 s, the cut 2.400 s"}),
    alteration_name);

// An IDR picture padded with filler data to `bytes`.
std::string padded_picture(std::size_t bytes) {
  std::string picture = fx::h264_idr_picture();
  std::string filler = std::string("\x00\x00\x01\x0c", 4);  // filler data NAL unit
  filler.append(bytes - picture.size() - filler.size() - 1, '\xff');
  filler.push_back('\x80');
  return picture + filler;
}

// A part large enough for its essence to be compared in lanes: a change
// in its last content package is found as one in its first.
TEST(NativeLargePart, AChangeInItsLastPackageIsFound) {
  support::TempDir dir;
  auto source = dir / "C0001.MXF";
  fx::CameraOptions o;
  o.frame_count = 72;  // 72 MiB
  for (std::uint64_t i = 0; i < o.frame_count; ++i) {
    fx::CameraFrame f;
    f.picture = padded_picture(1024 * 1024);
    o.frames.push_back(std::move(f));
  }
  fx::write_camera(o, source);
  std::string problem = "not altered";
  app::Handle alter_on_verify{[&](std::string_view, const json::Value& p) {
    if (problem != "not altered" || p["phase"] != "verify") return;
    std::lock_guard<std::mutex> hold(export_::CURRENT_OUTPUT.lock);
    problem = testing_export::alter("mxf_last_system_timecode", export_::CURRENT_OUTPUT.path.value_or(""));
  }};
  auto r = export_::export_part(alter_on_verify, PartJob{"p", source.string(), 0, 2.88, ""}, (dir / "out").string(), 0);
  ASSERT_EQ(problem, "");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.deleted);
  EXPECT_EQ(entries_in(dir / "out"), 0u);
  EXPECT_NE(findings_of(r).find("The part's content packages differ from the original's"), std::string::npos)
      << findings_of(r);
}

// Kinds of clip whose good parts used to fail: each part is good and
// decodes to exactly the source's frames of its range.
struct GoodKind {
  const char* name;
  std::string file;
  std::function<bool(const fs::path&)> make;
  double in, out;
  double picture_start;  // where the source's first picture is shown
  bool compare_sound;    // one sound frame per picture: compared as well
};
void PrintTo(const GoodKind& c, std::ostream* os) { *os << c.name; }

class NewlyProvedKind : public ::testing::TestWithParam<GoodKind> {};

std::vector<support::DecodedFrame> of_stream(const std::vector<support::DecodedFrame>& all, std::size_t stream) {
  std::vector<support::DecodedFrame> out;
  for (const auto& f : all)
    if (f.stream == stream) out.push_back(f);
  return out;
}

TEST_P(NewlyProvedKind, IsGoodAndHoldsTheRange) {
  const auto& c = GetParam();
  support::TempDir dir;
  auto source = dir / c.file;
  ASSERT_TRUE(c.make(source));
  auto r = export_::export_part(app::Handle{}, PartJob{"p", source.string(), c.in, c.out, ""}, (dir / "out").string(), 0);
  ASSERT_TRUE(r.ok) << json::dump(export_::to_json(r));
  const std::vector<std::string> maps = c.compare_sound ? std::vector<std::string>{"0:v:0", "0:a:0"}
                                                        : std::vector<std::string>{"0:v:0"};
  const auto all = support::decode_frames({"-i", source.string()}, maps);
  const auto part = support::decode_frames({"-i", *r.output}, maps);
  const auto first = static_cast<std::size_t>(std::lround((r.cut_start - c.picture_start) * 25));
  const auto end = static_cast<std::size_t>(std::lround((r.cut_end - c.picture_start) * 25));
  for (std::size_t stream = 0; stream < maps.size(); ++stream) {
    SCOPED_TRACE(stream);
    auto want = of_stream(all, stream);
    ASSERT_GE(want.size(), end);
    want = std::vector<support::DecodedFrame>(want.begin() + static_cast<long>(first), want.begin() + static_cast<long>(end));
    EXPECT_EQ(of_stream(part, stream), want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NewlyProvedKind,
    ::testing::Values(
        // D-10: the sound is stored as AES3 elements, ffprobe gives it as PCM.
        GoodKind{"d10_mxf", "d10.mxf",
                 [](const fs::path& p) {
                   return make_clip_at(p, {"-f", "lavfi", "-i", "testsrc=size=720x608:rate=25:duration=3", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "mpeg2video", "-pix_fmt",
                                   "yuv422p", "-g", "1", "-flags", "+ildct+low_delay", "-b:v", "30M", "-minrate",
                                   "30M", "-maxrate", "30M", "-bufsize", "1200000", "-rc_init_occupancy", "1200000",
                                   "-intra_vlc", "1", "-non_linear_quant", "1", "-dc", "10", "-qmin", "1", "-qmax",
                                   "3", "-ps", "1", "-top", "1", "-c:a", "pcm_s16le", "-ac", "4", "-f", "mxf_d10"});
                 },
                 1, 2, 0, true},
        // The sound starts half a second before the picture, with a
        // timecode track: the part's timecode starts on its first picture.
        GoodKind{"sound_before_picture", "early.mov",
                 [](const fs::path& p) {
                   auto plain = p.parent_path() / "plain.mov";
                   return make_clip_at(plain, joined({picture, tone, h264, {"-c:a", "aac"}})) &&
                          make_clip_at(p, {"-itsoffset", "0.5", "-i", plain.string(), "-i", plain.string(), "-map", "0:v",
                                   "-map", "1:a", "-c", "copy", "-timecode", "10:00:00:00"});
                 },
                 3, 5, 0.5, false},
        // An action camera's MP4 with a sensor data track and one whose
        // sample entry ffmpeg doesn't know.
        GoodKind{"action_camera_mp4", "GX010001.MP4",
                 [](const fs::path& p) {
                   auto plain = p.parent_path() / "plain.mp4";
                   if (!make_clip_at(plain, joined({picture, tone, h264, {"-c:a", "aac", "-timecode", "01:00:00:00"}})))
                     return false;
                   auto problem = fx::make_action_camera(plain, p);
                   EXPECT_EQ(problem, "");
                   return problem.empty();
                 },
                 2, 4, 0, false}),
    [](const ::testing::TestParamInfo<GoodKind>& info) { return std::string(info.param.name); });

// Camera-layout MXF copies with a byte changed in the header metadata or
// the index, some of which end GStreamer's demuxer by a signal: the export
// goes on, and a part that fails leaves nothing behind.
struct Damage {
  const char* name;
  bool in_index;        // else in the header metadata
  std::size_t offset;   // from the start of that area
  std::uint8_t value;
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedCameraMxf : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedCameraMxf, NeverEndsTheProcess) {
  const auto& d = GetParam();
  support::TempDir dir;
  auto good = dir / "good.MXF";
  fx::CameraOptions o;
  o.frame_count = 50;
  auto clip = fx::write_camera(o, good);
  auto bytes = support::read_file(good);
  bytes[(d.in_index ? clip.index_start : clip.metadata_start) + d.offset] = static_cast<char>(d.value);
  auto source = dir / "C0001.MXF";
  support::write_file(source, bytes);
  auto r = export_::export_part(app::Handle{}, PartJob{"p", source.string(), 0.2, 1.0, ""}, (dir / "out").string(), 0);
  if (!r.ok) {
    EXPECT_EQ(entries_in(dir / "out"), 0u) << findings_of(r);
  }
}

// Each of these ended GStreamer's MXF demuxer by SIGSEGV or SIGABRT.
INSTANTIATE_TEST_SUITE_P(Census, DamagedCameraMxf,
                         ::testing::Values(Damage{"index_a", true, 569, 175}, Damage{"index_b", true, 843, 88},
                                           Damage{"index_c", true, 617, 1}, Damage{"metadata_a", false, 1812, 74},
                                           Damage{"metadata_b", false, 2072, 246},
                                           Damage{"metadata_c", false, 1862, 223}),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
