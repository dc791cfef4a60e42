// The real camera and tool files of ../shared/media, and what each gives.
#include "media/probe.h"

#include "support/support.h"

#include <gtest/gtest.h>

namespace {

std::optional<media::ClipInfo> probe_shared(const std::string& name) {
  auto path = support::shared_media(name);
  if (!path) return std::nullopt;
  auto info = media::probe(path->string());
  EXPECT_TRUE(info) << info.error();
  if (!info) return std::nullopt;
  return *info;
}

#define PROBE_OR_SKIP(var, name)                                    \
  const auto var = probe_shared(name);                              \
  if (!var) GTEST_SKIP() << "../shared/media is absent: " << (name)

// Sony ILCE-7M3 AVCHD, 1080/50i, 0.5 s: one key picture in the clip, so no
// spacing; the PGS subtitle stream is listed as "other".
TEST(MediaRealFiles, SonyAvchd) {
  PROBE_OR_SKIP(c, "Sony_ILCE-7M3_A7M3.mts");
  EXPECT_EQ(c->format_name, "mpegts");
  ASSERT_TRUE(c->video);
  EXPECT_EQ(c->video->codec_name, "h264");
  EXPECT_EQ(c->video->width, 1920u);
  EXPECT_EQ(c->video->height, 1080u);
  EXPECT_EQ(c->video->fps_label, "50");
  EXPECT_EQ(c->video->scan, "Interlaced, top field first");
  EXPECT_EQ(c->video->chroma, "4:2:0");
  ASSERT_EQ(c->audio.size(), 1u);
  EXPECT_EQ(c->audio[0].codec_name, "ac3");
  EXPECT_EQ(c->audio[0].channels, 2u);
  EXPECT_EQ(c->other_streams, std::vector<std::string>{"subtitle (hdmv_pgs_subtitle)"});
  EXPECT_FALSE(c->timecode);
  EXPECT_FALSE(c->keyframe_interval);
  EXPECT_TRUE(c->has_b_frames);
  EXPECT_NEAR(c->duration, 0.544, 1e-9);
}

// Apple 29.97i H.264 with a timecode track starting at 00:00:00:00;
// 10:11 pixels.
TEST(MediaRealFiles, AppleTimecodeMov) {
  PROBE_OR_SKIP(c, "VideoAndTimecodeTrack_29_97i_Start-00-00-00-00.mov");
  ASSERT_TRUE(c->video);
  EXPECT_EQ(c->video->fps_label, "29.97");
  EXPECT_EQ(c->video->sample_aspect, "10:11");
  EXPECT_EQ(c->video->display_aspect, "15:11");
  EXPECT_TRUE(c->video->anamorphic);
  EXPECT_EQ(c->video->scan, "Interlaced, bottom field first");
  EXPECT_EQ(c->video->color_primaries, "smpte170m");
  EXPECT_EQ(c->other_streams, std::vector<std::string>{"Timecode track"});
  EXPECT_EQ(c->created, "2023-02-02T22:13:00.000000Z");
  ASSERT_TRUE(c->timecode);
  EXPECT_EQ(c->timecode->source, "Timecode track");
  EXPECT_EQ(c->timecode->start, "00:00:00:00");
  EXPECT_EQ(c->timecode->num_frames, 30u);
  EXPECT_DOUBLE_EQ(c->timecode->counter_rate, 30000.0 / 1001.0);
}

// A timecode track alone, 29.97 drop-frame: its counter 107562 reads
// 00:59:49;00 only with drop-frame arithmetic.
TEST(MediaRealFiles, DropFrameTimecodeTrackOnly) {
  PROBE_OR_SKIP(c, "TimecodeTrack_29_97d_Start_00-00-00-00.mov");
  EXPECT_FALSE(c->video);
  EXPECT_EQ(c->warnings, std::vector<std::string>{"No video track found."});
  EXPECT_EQ(c->other_streams, std::vector<std::string>{"Timecode track"});
  ASSERT_TRUE(c->timecode);
  EXPECT_EQ(c->timecode->source, "Timecode track");
  EXPECT_EQ(c->timecode->start_counter, 107562);
  EXPECT_EQ(c->timecode->start, "00:59:49;00");
  EXPECT_TRUE(c->timecode->drop_frame);
  EXPECT_EQ(c->timecode->num_frames, 30u);
}

// FFmpeg's OP1a D-10 (IMX50): intra-only MPEG-2 4:2:2, four 24-bit PCM
// channels, timecode 23:58:30:00 as a format tag.
TEST(MediaRealFiles, D10Mxf) {
  PROBE_OR_SKIP(c, "d10_qt_klv_sample.mxf");
  EXPECT_EQ(c->operational_pattern, "OP1a");
  ASSERT_TRUE(c->video);
  EXPECT_EQ(c->video->profile, "4:2:2");
  EXPECT_EQ(c->video->height, 608u);
  EXPECT_EQ(c->video->chroma, "4:2:2");
  ASSERT_EQ(c->audio.size(), 1u);
  EXPECT_EQ(c->audio[0].channels, 4u);
  EXPECT_EQ(c->audio[0].bits, 24u);
  ASSERT_TRUE(c->timecode);
  EXPECT_EQ(c->timecode->source, "File tag");
  EXPECT_EQ(c->timecode->start, "23:58:30:00");
  ASSERT_TRUE(c->keyframe_interval);
  EXPECT_NEAR(*c->keyframe_interval, 0.04, 1e-9);
  EXPECT_TRUE(c->all_intra);
}

// MXFLib OP1a MPEG-2 Long-GOP without an index table: ffprobe gives its
// key packets no time, so no spacing can be measured.
TEST(MediaRealFiles, FreeMxfWithoutIndex) {
  PROBE_OR_SKIP(c, "freeMXF-mxf1.mxf");
  EXPECT_EQ(c->operational_pattern, "OP1a");
  ASSERT_TRUE(c->video);
  EXPECT_EQ(c->video->codec_name, "mpeg2video");
  EXPECT_EQ(c->video->fps_label, "25");
  EXPECT_NEAR(c->duration, 10.64, 1e-9);
  ASSERT_TRUE(c->timecode);
  EXPECT_EQ(c->timecode->start, "00:00:00:00");
  EXPECT_FALSE(c->keyframe_interval);
  EXPECT_FALSE(c->all_intra);
}

}  // namespace
