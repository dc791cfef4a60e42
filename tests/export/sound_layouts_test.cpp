// Uncompressed sound as cameras and recorders lay it out in QuickTime
// files: a chunk of samples a frame (1602 at 29.97, 1920 at 25), a chunk a
// group of pictures, 8-bit sound of a compact camera, 24-bit sound of an
// MXF clip re-wrapped, four mono tracks, an MP4 without a data track.
// ffmpeg's reader splits each chunk into packets of at most 1024 samples,
// and the part, written in chunks of its own, is split at other places:
// its sound must still be proved one run of the source's samples, and a
// part whose samples were changed, moved or cut short must still fail.
#include "alterations.h"
#include "helpers.h"
#include "part_content.h"

#include "export/run.h"
#include "export/state.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace fs = std::filesystem;
using export_::PartJob;
using testing_export::joined;
using testing_export::make_clip_at;
using testing_export::summary;



std::vector<std::string> picture(const std::string& rate) {
  return {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=" + rate + ":duration=5"};
}
const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "15", "-bf", "2"};

// Noise, so that no stretch of samples repeats another, in chunks of
// `chunk` samples, each of `channels`.
std::vector<std::string> noise(int rate, int chunk, const std::string& channels = "stereo") {
  return {"-f", "lavfi", "-i", "anoisesrc=d=5:c=pink:a=0.3:seed=7:r=" + std::to_string(rate), "-af",
          "aformat=channel_layouts=" + channels + ",asetnsamples=n=" + std::to_string(chunk) + ":p=0"};
}

struct Layout {
  const char* name;
  const char* file;
  int sound_streams;
  std::function<bool(const fs::path&)> make;
};
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class CameraSound : public ::testing::TestWithParam<Layout> {};

TEST_P(CameraSound, EveryPartIsKeptAndPlaysTheSourcesSamples) {
  support::TempDir dir;
  const auto source = dir / GetParam().file;
  ASSERT_TRUE(GetParam().make(source));
  testing_export::expect_three_parts_right(source, GetParam().sound_streams);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CameraSound,
    ::testing::Values(
        // A chunk a frame at 29.97, little-endian 16-bit, with timecode.
        Layout{"a_chunk_a_frame", "C0001.MOV", 1,
               [](const fs::path& p) {
                 return make_clip_at(p, joined({picture("30000/1001"), noise(48000, 1602, "mono"), h264,
                                        {"-c:a", "pcm_s16le", "-timecode", "01:00:00:00"}}));
               }},
        // XAVC S: big-endian 16-bit in chunks of a group of pictures, an
        // MP4 with the camera's brand and a timecode track.
        Layout{"a_chunk_a_group_of_pictures", "C0002.MP4", 1,
               [](const fs::path& p) {
                 return make_clip_at(p, joined({picture("30000/1001"), noise(48000, 24024), h264,
                                        {"-c:a", "pcm_s16be", "-timecode", "01:00:00:00", "-f", "mov", "-brand",
                                         "XAVC"}}));
               }},
        // The same without a data track: the mp4 muxer has no tag for PCM.
        Layout{"an_mp4_without_a_data_track", "C0003.MP4", 1,
               [](const fs::path& p) {
                 return make_clip_at(p, joined({picture("30000/1001"), noise(48000, 48048), h264,
                                        {"-c:a", "pcm_s16be", "-f", "mov", "-brand", "XAVC"}}));
               }},
        // An MXF clip re-wrapped to MOV: 24-bit in chunks of an edit unit.
        Layout{"an_mxf_clip_rewrapped", "rewrapped.mov", 1,
               [](const fs::path& p) {
                 const auto mxf = p.parent_path() / "clip.mxf";
                 return make_clip_at(mxf, joined({picture("25"), noise(48000, 1920),
                                          {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-c:a", "pcm_s24le",
                                           "-timecode", "10:00:00:00"}})) &&
                        make_clip_at(p, {"-i", mxf.string(), "-map", "0", "-c", "copy"});
               }},
        // A compact camera's MJPEG with 8-bit sound at 8 kHz in chunks of
        // half a second.
        Layout{"eight_bit_sound", "P1000001.MOV", 1,
               [](const fs::path& p) {
                 return make_clip_at(p, joined({picture("30"), noise(8000, 4000, "mono"),
                                        {"-c:v", "mjpeg", "-c:a", "pcm_u8"}}));
               }},
        // A recorder's ProRes with four mono 24-bit tracks, a chunk a frame.
        Layout{"four_mono_tracks", "A001.mov", 4, [](const fs::path& p) {
                 return make_clip_at(p, joined({picture("30000/1001"),
                                        {"-f", "lavfi", "-i", "anoisesrc=d=5:c=white:a=0.3:seed=9:r=48000",
                                         "-filter_complex",
                                         "[1:a]asetnsamples=n=1602:p=0,asplit=4[a][b][c][d];[c]volume=0.5[e];"
                                         "[d]volume=0.25[f]",
                                         "-map", "0:v", "-map", "[a]", "-map", "[b]", "-map", "[e]", "-map", "[f]",
                                         "-c:v", "prores", "-c:a", "pcm_s24le"}}));
               }}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// A part of such a clip changed once it is written: the change lands when
// the proof starts, so everything it reads sees it.
struct Altered {
  const char* name;
  const char* alteration;
  std::string finding;
};
void PrintTo(const Altered& a, std::ostream* os) { *os << a.name; }

class CameraSoundAltered : public ::testing::TestWithParam<Altered> {};

TEST_P(CameraSoundAltered, FailsAndIsDeleted) {
  support::TempDir dir;
  const auto source = dir / "C0001.MOV";
  ASSERT_TRUE(make_clip_at(source, joined({picture("30000/1001"), noise(48000, 1602), h264, {"-c:a", "pcm_s16le"}})));
  auto [r, problem] = testing_export::export_altered(source, 2, 5, dir / "out", GetParam().alteration);
  ASSERT_EQ(problem, "");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.deleted);
  EXPECT_NE(summary(r).find(GetParam().finding), std::string::npos) << summary(r);
}

INSTANTIATE_TEST_SUITE_P(
    Alterations, CameraSoundAltered,
    ::testing::Values(Altered{"a_sample_byte_flipped", "sound_byte_flipped", "Bytes differ from the original"},
                      Altered{"two_blocks_swapped", "sound_blocks_swapped", "Bytes differ from the original"},
                      Altered{"a_time_scale_changed", "sound_timescale_x1.02",
                              "packet(s) are at other times than in the original"},
                      Altered{"a_late_start", "sound_starts_10ms_late",
                              "Sound is shifted against the picture by 10.0 ms"},
                      // The cut's first 10 ms of sound are hidden.
                      Altered{"an_early_start", "sound_skips_10ms", "packet(s) marked to be skipped by players"},
                      Altered{"a_frame_short", "sound_a_frame_short", "audio packet(s) of the original are missing"}),
    [](const ::testing::TestParamInfo<Altered>& info) { return std::string(info.param.name); });

// A camera clip copied off the card only in part: its index promises 5 s,
// its media data ends at about 3 s. A part of the missing range fails.
TEST(CameraSoundSource, ATruncatedClipGivesNoPart) {
  support::TempDir dir;
  const auto whole = dir / "whole.MOV";
  ASSERT_TRUE(make_clip_at(whole, joined({picture("30000/1001"), noise(48000, 1602), h264,
                                  {"-c:a", "pcm_s16le", "-movflags", "+faststart"}})));
  const auto bytes = support::read_file(whole);
  const auto truncated = dir / "C0001.MOV";
  support::write_file(truncated, bytes.substr(0, bytes.size() * 6 / 10));
  auto r = export_::export_part(app::Handle{}, PartJob{"p", truncated.string(), 3.8, 4.8, ""}, (dir / "out").string(), 0);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.output);
  EXPECT_NE(summary(r).find("The original has no pictures from "), std::string::npos) << summary(r);
}

}  // namespace
