/*
 * Checks how a stream's JSON description becomes the video facts shown for a clip. The first tests
 * take the small rules one at a time: fractions as text, the choice between two frame rates and
 * its label, and what a pixel format name tells. The later ones run read_video_info on whole
 * stream objects, where given values, computed ones and fallbacks meet. The input is built in
 * memory, so no media file is needed.
 */
#include "media/video.h"

#include <gtest/gtest.h>

namespace {

// Takes the members without braces, so an empty string makes an empty object, the case where each
// field must fall back.
json::Value stream(const std::string& members) { return json::Value::parse("{" + members + "}"); }

TEST(MediaVideo, Rate) {
  struct Case {
    const char* text;
    double want;
  };
  // A bad numerator or a zero denominator gives 0, but an unreadable denominator counts as 1, so
  // "3/y" is 3. Anything after a second slash is ignored: "50/2/7" is 25.
  const Case cases[] = {{"25", 25}, {"1/0", 0}, {"x/2", 0}, {"3/y", 3}, {"30000/1001", 30000.0 / 1001.0},
                        {"50/2/7", 25}, {"", 0}, {"N/A", 0}, {"-25/1", -25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(media::rate(c.text), c.want);
  }
}

TEST(MediaVideo, FrameRateAndLabel) {
  struct Case {
    const char* r;
    const char* a;
    double fps;
    const char* label;
  };
  // The r rate is kept when it is a standard one, unless a lies within 0.01 of it: 59.945 is 0.005
  // from 59.94 and wins, while 2997/120 is 24.975, too far from 25. A non-standard r such as 90000
  // gives way to a, but stays when a is 0. Labels of non-standard rates get three decimals.
  const Case cases[] = {
      {"30000/1001", "30000/1001", 30000.0 / 1001.0, "29.97"},
      {"25/1", "2997/120", 25, "25"},  // r standard, a not within 0.01 of it
      {"90000/1", "24000/1001", 24000.0 / 1001.0, "23.976"},
      {"0/0", "0/0", 0, "0.000"},
      {"25/2", "0/0", 12.5, "12.500"},
      {"60000/1001", "59.945", 59.945, "59.94"},  // a within 0.01 of standard r wins, unsnapped
      {"120/1", "0/0", 120, "120"},
      {"50/1", "-50/1", 50, "50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.r) + " " + c.a);
    const auto s = stream(std::string(R"("r_frame_rate":")") + c.r + R"(","avg_frame_rate":")" + c.a + "\"");
    const double fps = media::video_fps(s);
    EXPECT_DOUBLE_EQ(fps, c.fps);
    EXPECT_EQ(media::fps_label(fps), c.label);
  }
  EXPECT_DOUBLE_EQ(media::video_fps(stream(R"("avg_frame_rate":"24/1")")), 24);
  // The rate must be text; a JSON number is not read, and with no average to turn to the result is
  // 0.
  EXPECT_DOUBLE_EQ(media::video_fps(stream(R"("r_frame_rate":25)")), 0);
}

TEST(MediaVideo, PixelFormatDetails) {
  struct Case {
    const char* pix_fmt;
    std::optional<std::string> chroma;
    std::optional<std::uint32_t> depth;
  };
  // A planar name with no digits after its "p" means 8 bits, and so does a number too long to
  // hold. Chroma and depth are found separately: gray10le has a depth but no chroma.
  const Case cases[] = {
      {"yuv422p10le", "4:2:2", 10}, {"yuv420p", "4:2:0", 8},   {"yuvj420p", "4:2:0", 8},
      {"yuva444p16be", "4:4:4", 16}, {"rgb24", std::nullopt, std::nullopt}, {"gray10le", std::nullopt, 10},
      {"nv12", std::nullopt, 12},    {"yuv411p", "4:1:1", 8},   {"yuv440p", "4:4:0", 8},
      {"p010le", std::nullopt, 10},  {"yuv420p99999999999999999999", "4:2:0", 8}, {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pix_fmt);
    const auto d = media::pix_details(c.pix_fmt);
    EXPECT_EQ(d.chroma, c.chroma);
    EXPECT_EQ(d.bit_depth, c.depth);
  }
}

TEST(MediaVideo, AspectRules) {
  struct Case {
    const char* name;
    std::string members;
    const char* sar;
    const char* dar;
    double ratio;
    bool anamorphic;
  };
  // A missing display aspect is computed from the size: 720 by 576 reduces by 144 to 5:4. The
  // ratio also counts the pixel shape, 1440 * 4/3 / 1080 for HDV. Negative sizes or ones written
  // as fractions count as missing and give 0:0 and ratio 0, with no division by zero.
  const Case cases[] = {
      {"square pixels computed", R"("width":1920,"height":1080)", "1:1", "16:9", 1920.0 / 1080.0, false},
      {"HDV 4:3 pixels", R"("width":1440,"height":1080,"sample_aspect_ratio":"4:3","display_aspect_ratio":"16:9")",
       "4:3", "16:9", 1920.0 / 1080.0, true},
      {"0:1 stays as text, counts as 1", R"("width":720,"height":576,"sample_aspect_ratio":"0:1")", "0:1", "5:4",
       720.0 / 576.0, false},
      {"no size", "", "1:1", "0:0", 0.0, false},
      {"negative and float sizes", R"("width":-4,"height":2.0)", "1:1", "0:0", 0.0, false},
      {"sar without colon", R"("width":100,"height":100,"sample_aspect_ratio":"2")", "2", "1:1", 2.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = media::read_video_info(stream(c.members));
    EXPECT_EQ(v.sample_aspect, c.sar);
    EXPECT_EQ(v.display_aspect, c.dar);
    EXPECT_DOUBLE_EQ(v.display_ratio, c.ratio);
    EXPECT_EQ(v.anamorphic, c.anamorphic);
  }
}

TEST(MediaVideo, TextFieldsBitDepthAndScan) {
  // One stream with most fields filled, including a colour space given as a number, which is not
  // text and so stays empty.
  const auto v = media::read_video_info(stream(
      R"("codec_name":"prores","codec_long_name":"Apple ProRes","profile":"HQ","pix_fmt":"yuv422p10le",)"
      R"("bits_per_raw_sample":"8","field_order":"tb","color_primaries":"reserved","color_range":"tv",)"
      R"("color_space":7,"bit_rate":"+100","r_frame_rate":"25/1")"));
  EXPECT_EQ(v.codec, "Apple ProRes");
  EXPECT_EQ(v.codec_name, "prores");
  EXPECT_EQ(v.profile, "HQ");
  EXPECT_EQ(v.bit_depth, 8u);  // the stream's own figure wins over the pixel format
  EXPECT_EQ(v.chroma, "4:2:2");
  EXPECT_EQ(v.scan, "Interlaced, top field first");
  EXPECT_EQ(v.color_primaries, "reserved");
  EXPECT_EQ(v.color_space, std::nullopt);
  EXPECT_EQ(v.color_range, "tv");
  EXPECT_EQ(v.bit_rate, 100u);

  struct Scan {
    const char* field_order;
    const char* want;
  };
  // The second letter of "tb" and "bt" does not matter here: the first decides the field order.
  // Unknown or absent orders count as progressive.
  const Scan scans[] = {{R"("field_order":"tt")", "Interlaced, top field first"},
                        {R"("field_order":"bb")", "Interlaced, bottom field first"},
                        {R"("field_order":"bt")", "Interlaced, bottom field first"},
                        {R"("field_order":"progressive")", "Progressive"},
                        {R"("field_order":"unknown")", "Progressive"},
                        {R"("codec_name":"x")", "Progressive"}};
  for (const auto& s : scans) {
    SCOPED_TRACE(s.field_order);
    EXPECT_EQ(media::read_video_info(stream(s.field_order)).scan, s.want);
  }
  // Without a long name the short codec name is shown, and "?" without either. A raw sample figure
  // of "0" is still a figure: it is kept, and the 10 of the pixel format is not used.
  const auto bare = media::read_video_info(stream(R"("codec_name":"h264","bits_per_raw_sample":"0","pix_fmt":"yuv420p10le")"));
  EXPECT_EQ(bare.codec, "h264");
  EXPECT_EQ(bare.bit_depth, 0u);
  EXPECT_EQ(media::read_video_info(stream("")).codec, "?");
}

}  // namespace
