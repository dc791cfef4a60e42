// Pictures made by the real ffmpeg: of clips the tests make, and of the
// real camera files in ../shared/media.
#include "media/picture.h"
#include "media/picture_cache.h"
#include "media/pictures.h"

#include "media/picture_tools.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace fs = support::fs;
using namespace picture_tools;
using Strings = std::vector<std::string>;

const Strings testsrc = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25"};

std::string clip(const support::TempDir& dir, const std::string& name, Strings args) {
  const auto path = dir / name;
  args.push_back(path.string());
  EXPECT_TRUE(support::make_clip(args));
  return path.string();
}

Strings operator+(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Four seconds of H.264 with key frames at 0 and 2 s only.
std::string long_gop(const support::TempDir& dir) {
  return clip(dir, "long_gop.mov",
              testsrc + Strings{"-t", "4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "50", "-keyint_min", "50",
                                "-sc_threshold", "0", "-bf", "2"});
}

TEST(MediaPicturesReal, PosterOfAnH264Mov) {
  support::TempDir dir, cache;
  const auto path = clip(dir, "a.mov", testsrc + Strings{"-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  const media::PictureSetup setup{media::find_grabber(), cache.path.string()};
  auto poster = media::clip_poster_with(setup, path, 2.0);
  ASSERT_TRUE(poster) << poster.error();
  const auto size = size_of(*poster, dir.path);
  EXPECT_EQ(size.codec, "mjpeg");
  EXPECT_EQ(size.width, 256);
  EXPECT_EQ(size.height, 192);
  // Cached: the same picture string, read back.
  EXPECT_EQ(media::read_cached(media::cache_file(cache.path.string(), media::cache_key(path, "poster"))), *poster);
  EXPECT_EQ(media::clip_poster_with(setup, path, 2.0).value(), *poster);

  auto preview = media::preview_frame(path, 1.0, 400);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(size_of(*preview, dir.path).width, 400);

  auto row = media::thumbnails(path, 2.0, 3, 64);
  ASSERT_TRUE(row) << row.error();
  ASSERT_EQ(row->size(), 3u);
  for (const auto& picture : *row) {
    ASSERT_TRUE(picture);
    EXPECT_EQ(size_of(*picture, dir.path).width, 64);
  }
}

// The keyframes-only form answers the key frame at or before t: near the
// end of a Long-GOP clip (where no key frame follows) and in the middle of
// a group, the same picture as the exact frame at that key frame.
TEST(MediaPicturesReal, KeyframesOnlyTakesTheKeyFrameBefore) {
  support::TempDir dir;
  const auto path = long_gop(dir);
  struct Case {
    double t;
    double key;
  };
  for (const Case c : {Case{3.9, 2.0}, Case{1.0, 0.0}, Case{2.0, 2.0}}) {
    SCOPED_TRACE(c.t);
    auto keyframe = media::grab_jpeg(path, c.t, 256, true);
    ASSERT_TRUE(keyframe) << keyframe.error();
    auto exact = media::grab_jpeg(path, c.key, 256, false);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(*keyframe, *exact);
  }
  auto past_the_end = media::grab_jpeg(path, 60, 256, false);
  ASSERT_FALSE(past_the_end);
  EXPECT_EQ(past_the_end.error(), "No picture at this point");
}

// A ProRes clip tagged BT.709 gets the colour prefix, which ffmpeg
// accepts; the prefix is worked out once per path, so a file replaced
// under the same path keeps it for the rest of the process.
TEST(MediaPicturesReal, ProResColourPrefix) {
  support::TempDir dir;
  const auto path = clip(dir, "p.mov",
                         testsrc + Strings{"-t", "1", "-vf",
                                           "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709",
                                           "-c:v", "prores_ks", "-pix_fmt", "yuv422p10le"});
  const std::string want = "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709,";
  const auto record = dir / "runs";
  const media::Grabber fake{fake_ffmpeg(dir.path, record), std::nullopt};
  ASSERT_TRUE(media::grab_jpeg_with(fake, path, 0.5, 256, false));
  auto runs = runs_of(record, "ffmpeg");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0][runs[0].size() - 8], want + "scale=256:-2:flags=fast_bilinear");

  auto real = media::grab_jpeg(path, 0.5, 256, false);
  ASSERT_TRUE(real) << real.error();
  EXPECT_EQ(size_of(*real, dir.path).width, 256);

  clip(dir, "p.mov", testsrc + Strings{"-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  EXPECT_EQ(media::colour_prefix(path), want);
  const auto h264 = clip(dir, "h.mov", testsrc + Strings{"-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  EXPECT_EQ(media::colour_prefix(h264), "");
}

// The public bodies find our ffmpeg and the cache folder below
// XDG_CACHE_HOME themselves.
TEST(MediaPicturesReal, PartPictureGoesToTheUsersCache) {
  support::TempDir dir, home;
  const auto path = clip(dir, "a.mp4", testsrc + Strings{"-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  ::setenv("XDG_CACHE_HOME", home.path.c_str(), 1);
  auto part = media::part_picture(path, 0.4);
  ::unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(part) << part.error();
  EXPECT_EQ(size_of(*part, dir.path).width, 240);
  const auto file = home / "video.tessel.kelvane" / "pictures" / (media::cache_key(path, "part:0.400") + ".txt");
  EXPECT_EQ(support::read_file(file), *part);
}

TEST(MediaPicturesReal, SharedCameraFiles) {
  struct Case {
    const char* name;
    double duration;
  };
  const Case cases[] = {
      {"freeMXF-mxf1.mxf", 10.64},
      {"d10_qt_klv_sample.mxf", 0.08},
      {"Sony_ILCE-7M3_A7M3.mts", 0.544},
  };
  int found = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = support::shared_media(c.name);
    if (!path) continue;
    ++found;
    support::TempDir dir, cache;
    const media::PictureSetup setup{media::find_grabber(), cache.path.string()};
    auto poster = media::clip_poster_with(setup, path->string(), c.duration);
    ASSERT_TRUE(poster) << poster.error();
    EXPECT_EQ(size_of(*poster, dir.path).width, 256);
    auto frame = media::preview_frame_with(setup.grabber, path->string(), 0, 1920);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(size_of(*frame, dir.path).width, 1920);
    auto part = media::part_picture_with(setup, path->string(), 0);
    ASSERT_TRUE(part) << part.error();
    EXPECT_EQ(size_of(*part, dir.path).width, 240);
  }
  if (found == 0) GTEST_SKIP() << "../shared/media is absent";
}

}  // namespace
