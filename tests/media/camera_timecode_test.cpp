// The camera's LTC start from Sony NonRealTimeMeta XML: embedded in the
// first 4 MiB of the clip, else in the sidecar.
#include "media/probe.h"
#include "media/timecode.h"

#include "fixtures/media_clips.h"
#include "support/support.h"

#include <gtest/gtest.h>

namespace {

std::optional<std::string> a6700_xml() {
  auto p = support::shared_media("sony_a6700_NonRealTimeMeta.xml");
  if (!p) return std::nullopt;
  return support::read_file(*p);
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// A 59.94p clip like the camera's (tiny), without timecode of its own.
std::string make_clip(const support::TempDir& dir, const std::string& name) {
  const auto path = (dir / name).string();
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=60000/1001", "-t", "0.5",
                                   "-c:v", "libx264", "-write_tmcd", "off"};
  args.push_back(path);
  EXPECT_TRUE(support::make_clip(args));
  return path;
}

std::int64_t label(const char* text) { return media::parse_tc_string(text, 30)->counter; }

TEST(MediaCameraTimecode, EmbeddedXml) {
  const auto xml = a6700_xml();
  if (!xml) GTEST_SKIP() << "../shared/media is absent";
  struct Case {
    const char* name;
    std::string xml;
    double start_offset;
    std::int64_t counter_one_picture_in;  // at t = 1/59.94 s
  };
  const Case cases[] = {
      // 45055006: frames byte 0x45 carries the drop-frame flag; even picture.
      {"as the camera wrote it", *xml, 0.0, label("06:50:05;05")},
      // Seconds byte 0x85: the odd picture of the pair at 30 frames.
      {"odd picture first", replaced(*xml, "value=\"45055006\"", "value=\"45855006\""), 0.5,
       label("06:50:05;05") + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    const auto path = make_clip(dir, "C0001.MP4");
    fx::append_qt_box(path, "free", c.xml);
    auto info = media::probe(path);
    ASSERT_TRUE(info) << info.error();
    ASSERT_TRUE(info->timecode);
    const auto& tc = *info->timecode;
    EXPECT_EQ(tc.source, "Camera timecode");
    EXPECT_EQ(tc.start, "06:50:05;05");
    EXPECT_EQ(tc.start_counter, label("06:50:05;05"));
    EXPECT_EQ(tc.num_frames, 30u);
    EXPECT_TRUE(tc.drop_frame);
    EXPECT_DOUBLE_EQ(tc.counter_rate, 30000.0 / 1001.0);  // half of 59.94
    EXPECT_EQ(tc.start_offset, c.start_offset);
    EXPECT_FALSE(tc.tmcd_stream);
    EXPECT_EQ(media::counter_at(path, tc, 1001.0 / 60000.0), c.counter_one_picture_in);
    // A minute of 29.97 pictures later, past a dropped pair of labels.
    EXPECT_EQ(media::format_tc(media::counter_at(path, tc, 60.0), tc.num_frames, tc.drop_frame), "06:51:05;05");
    // Embedded XML is no camera metadata of a tag.
    EXPECT_EQ(info->camera.source, std::nullopt);
  }
}

TEST(MediaCameraTimecode, SidecarWhenNotEmbeddedInTheFirst4MiB) {
  const auto xml = a6700_xml();
  if (!xml) GTEST_SKIP() << "../shared/media is absent";
  support::TempDir dir;
  const auto path = make_clip(dir, "C0002.MP4");
  fx::append_qt_box(path, "free", std::string(4u * 1024 * 1024, '\0'));
  fx::append_qt_box(path, "free", *xml);
  auto before = media::probe(path);
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(before->timecode);

  support::write_file(dir / "C0002M01.XML", *xml);
  auto info = media::probe(path);
  ASSERT_TRUE(info) << info.error();
  ASSERT_TRUE(info->timecode);
  EXPECT_EQ(info->timecode->source, "Camera timecode");
  EXPECT_EQ(info->timecode->start, "06:50:05;05");
  EXPECT_EQ(json::dump(media::to_json(info->camera)),
            R"({"make":"Sony","model":"ILCE-6700","gamma":"hlg-slog3ootf","gamut":"rec2020","iso":null,)"
            R"("whiteBalance":null,"codec":"HEVC_3840_2160_M10P@L51HT","source":"Sidecar C0002M01.XML"})");
}

TEST(MediaCameraTimecode, FallThroughRules) {
  const auto xml = a6700_xml();
  if (!xml) GTEST_SKIP() << "../shared/media is absent";
  const auto table_from = xml->find("<LtcChangeTable");
  const auto table_to = xml->find("</LtcChangeTable>") + std::string("</LtcChangeTable>").size();
  const auto without_ltc = xml->substr(0, table_from) + xml->substr(table_to);
  struct Case {
    const char* name;
    std::string embedded;
    const char* source;
  };
  const Case cases[] = {
      // An embedded XML without LTC does not lead to the sidecar.
      {"embedded without LTC", without_ltc, "File tag"},
      // Not UTF-8: as if there were none, so the sidecar counts.
      {"embedded not UTF-8", replaced(*xml, "ILCE-6700", "ILCE-\xff"), "Camera timecode"},
      // No closing tag within the file: the sidecar.
      {"embedded cut short", xml->substr(0, xml->size() - 10), "Camera timecode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    const auto path = make_clip(dir, "C0003.MP4");
    fx::append_qt_box(path, "free", c.embedded);
    support::write_file(dir / "C0003M01.XML", *xml);
    // A stream tag as a file with a timecode tag would have it.
    const auto streams = json::Value::parse(R"([{"codec_type":"video","tags":{"timecode":"01:00:00:00"}}])");
    const auto tc = media::timecode_info(path, streams, json::Value(nullptr), 60000.0 / 1001.0);
    ASSERT_TRUE(tc);
    EXPECT_EQ(tc->source, c.source);
  }
}

}  // namespace
