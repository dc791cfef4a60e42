/*
 * Checks how camera details are read from XML, from the plain text searches up to a filled Camera.
 * The first tests feed short strings to the element, attribute and item lookups; the next reads a
 * clip's tags, where several keys compete. The last two lay out a card folder in a temporary
 * directory and check which sidecar is chosen, how its values merge with those from the file, and
 * which candidates are skipped.
 */
#include "media/camera_xml.h"

#include "support/support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using support::TempDir;
using support::write_file;

TEST(MediaCameraXml, Tag) {
  struct Case {
    const char* name;
    std::string xml;
    const char* element;
    std::optional<std::string> want;
  };
  // An absent, empty or unclosed element gives nothing. The two Codec pairs differ in one point: a
  // self-closed element is stepped over and the search goes on to XAVC, while an opened and closed
  // empty one ends it. CodecName in between must not match Codec, though it begins with it.
  const Case cases[] = {
      {"trimmed", "<ModelName> AG-CX350 </ModelName>", "ModelName", "AG-CX350"},
      {"unicode blanks trimmed", "<ModelName>\xC2\xA0X\xE3\x80\x80</ModelName>", "ModelName", "X"},
      {"self-closed first, later content", "<Codec/><CodecName>n</CodecName><Codec>XAVC</Codec>", "Codec", "XAVC"},
      {"first empty ends the search", "<Codec></Codec><Codec>XAVC</Codec>", "Codec", std::nullopt},
      {"with attribute", "<Codec type=\"a\">HEVC</Codec>", "Codec", "HEVC"},
      {"entities kept", "<Manufacturer>A&amp;B</Manufacturer>", "Manufacturer", "A&amp;B"},
      {"longer name only", "<CodecName>x</CodecName>", "Codec", std::nullopt},
      {"name at the very end", "<Codec", "Codec", std::nullopt},
      {"no closing", "<Codec>XAVC", "Codec", std::nullopt},
      {"case matters", "<codec>x</codec>", "Codec", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(media::xml_tag(c.xml, c.element), c.want);
  }
}

TEST(MediaCameraXml, AttributeAndItem) {
  const std::string device = R"(<Device manufacturer="Sony" modelName="ILCE-6700" serialNo="1"/>)";
  EXPECT_EQ(media::xml_attr(device, "Device", "modelName"), "ILCE-6700");
  EXPECT_EQ(media::xml_attr(device, "Device", "manufacturer"), "Sony");
  // Only the first Device is looked at, so the modelName of the second is not found.
  EXPECT_EQ(media::xml_attr(R"(<Device manufacturer="Sony"/><Device modelName="X"/>)", "Device", "modelName"),
            std::nullopt);
  EXPECT_EQ(media::xml_attr(R"(<Device xmodelName="Y"/>)", "Device", "modelName"), "Y");  // plain search
  // An empty attribute is a value, unlike an empty element, which gives nothing.
  EXPECT_EQ(media::xml_attr(R"(<Device modelName=""/>)", "Device", "modelName"), "");
  EXPECT_EQ(media::xml_attr(R"(<Device modelName='X'/>)", "Device", "modelName"), std::nullopt);
  EXPECT_EQ(media::xml_attr(R"(<Device modelName="X)", "Device", "modelName"), std::nullopt);
  // The search ends with the tag's own bracket; the same text behind it does not count.
  EXPECT_EQ(media::xml_attr(R"(<Device a="1">modelName="X")", "Device", "modelName"), std::nullopt);

  EXPECT_EQ(media::xml_item(R"(<Item name="CaptureGammaEquation" value="s-log3-cine"/>)", "CaptureGammaEquation"),
            "s-log3-cine");
  // An item without a value takes the next element's: the search is plain.
  EXPECT_EQ(media::xml_item(R"(<Item name="A"/><Item name="B" value="b"/>)", "A"), "b");
  EXPECT_EQ(media::xml_item(R"(<Item name="A"/>)", "A"), std::nullopt);
  // The name has to match up to its closing quote, so A does not find AB.
  EXPECT_EQ(media::xml_item(R"(<Item name="AB" value="x"/>)", "A"), std::nullopt);
}

TEST(MediaCameraXml, TagsDecideInKeyOrder) {
  // Listed out of order on purpose of the test: keys count sorted, so "a" comes first and
  // "z.metadata.xml" last. "a" has no telling name and is read for its content, which starts with
  // an XML declaration after blanks.
  const auto tags = json::Value::parse(R"({
    "z.metadata.xml": "<Manufacturer>Late</Manufacturer>",
    "a": "  <?xml version=\"1.0\"?><Manufacturer>Early</Manufacturer><ModelName>M</ModelName><ISOSensitivity>800</ISOSensitivity>",
    "com.apple.quicktime.make": "Apple",
    "com.apple.quicktime.model": "iPhone",
    "b.Metadata.XML": "<Codec>not camera xml: case differs</Codec>",
    "n": 5
  })");
  const auto c = media::camera_from_tags(tags);
  // The key sorting last decides every field, also by leaving it empty.
  EXPECT_EQ(c.make, "Late");
  // The last XML has no ModelName, which also drops the M from "a"; the QuickTime key then fills
  // the gap. For the make it does not, since the XML has one.
  EXPECT_EQ(c.model, "iPhone");
  // "a" held 800, and the last key clears it.
  EXPECT_EQ(c.iso, std::nullopt);
  EXPECT_EQ(c.codec, std::nullopt);
  EXPECT_EQ(c.source, "Camera metadata in file");

  const auto plain = media::camera_from_tags(json::Value::parse(R"({"com.apple.quicktime.make":"Apple"})"));
  EXPECT_EQ(plain.make, "Apple");
  // QuickTime keys alone fill fields but name no source.
  EXPECT_EQ(plain.source, std::nullopt);
  EXPECT_EQ(json::dump(media::to_json(media::camera_from_tags(json::Value(nullptr)))),
            json::dump(media::to_json(media::Camera{})));
}

// Has no ISO and no white balance, so both stay null in the JSON expected below.
const char* nrt_sidecar = R"(<?xml version="1.0" encoding="UTF-8"?>
<NonRealTimeMeta><VideoFrame videoCodec="AVC_3840_2160_HP@L51" captureFps="25p"/>
<Device manufacturer="Sony" modelName="ILME-FX6V"/>
<Group name="CameraUnitMetadataSet"><Item name="CaptureGammaEquation" value="s-log3-cine"/>
<Item name="CaptureColorPrimaries" value="s-gamut3-cine"/></Group></NonRealTimeMeta>)";

TEST(MediaCameraXml, CardFolderSidecar) {
  TempDir card;
  write_file(card / "C0001.MXF", "");
  write_file(card / "C0001M01.XML", nrt_sidecar);
  // A second candidate with another make, so that a wrong choice would show in the result.
  write_file(card / "C0001.XML", "<Device manufacturer=\"Other\"/>");
  const auto clip = (card / "C0001.MXF").string();
  const auto sidecar = media::sidecar_xml(clip);
  ASSERT_TRUE(sidecar);
  EXPECT_EQ(sidecar->path, (card / "C0001M01.XML").string());

  media::Camera c;
  media::add_sidecar_camera(c, clip);
  EXPECT_EQ(json::dump(media::to_json(c)),
            R"({"make":"Sony","model":"ILME-FX6V","gamma":"s-log3-cine","gamut":"s-gamut3-cine","iso":null,)"
            R"("whiteBalance":null,"codec":"AVC_3840_2160_HP@L51","source":"Sidecar C0001M01.XML"})");

  // Camera XML in the file wins where it has a value; the source is the sidecar's.
  auto from_file = media::camera_from_tags(json::Value::parse(
      R"({"x.metadata.xml":"<ModelName>AG-CX350</ModelName><ISOSensitivity>800</ISOSensitivity><Codec>HEVC</Codec>"})"));
  media::add_sidecar_camera(from_file, clip);
  EXPECT_EQ(from_file.model, "AG-CX350");
  EXPECT_EQ(from_file.make, "Sony");
  // Kept from the file even though the source names only the sidecar.
  EXPECT_EQ(from_file.iso, "800");
  EXPECT_EQ(from_file.codec, "HEVC");
  EXPECT_EQ(from_file.gamma, "s-log3-cine");
  EXPECT_EQ(from_file.source, "Sidecar C0001M01.XML");
}

// Four names are tried for one clip, and the first three are each unusable in another way, so the
// search has to reach C0002.xml. The clip itself is never created: only its path matters. The
// folder must tell upper from lower case, or the names would collide.
TEST(MediaCameraXml, SidecarsPassedOver) {
  TempDir card;
  const auto clip = (card / "C0002.MP4").string();
  write_file(card / "C0002M01.XML", "<Device manufacturer=\"S\xff\"/>");  // not UTF-8
  // Opening a FIFO for reading normally waits for a writer, and here none ever comes.
  ASSERT_EQ(::mkfifo((card / "C0002M01.xml").c_str(), 0600), 0);        // must not block
  support::fs::create_directory(card / "C0002.XML");                    // not a file
  write_file(card / "C0002.xml", "<Device manufacturer=\"Sony\"/>");
  auto sidecar = media::sidecar_xml(clip);
  ASSERT_TRUE(sidecar);
  EXPECT_EQ(sidecar->path, (card / "C0002.xml").string());

  // Larger than 16 MiB: passed over too.
  write_file(card / "C0003M01.XML", std::string(media::max_sidecar_bytes + 1, ' '));
  EXPECT_FALSE(media::sidecar_xml((card / "C0003.MXF").string()));
  // The limit is inclusive: exactly the maximum is still read, and blanks alone count as a
  // sidecar.
  write_file(card / "C0004M01.XML", std::string(media::max_sidecar_bytes, ' '));
  EXPECT_TRUE(media::sidecar_xml((card / "C0004.MXF").string()));

  EXPECT_FALSE(media::sidecar_xml((card / "none.MXF").string()));
  // A path without a file name has nothing to build a sidecar name from.
  EXPECT_FALSE(media::sidecar_xml("/"));
}

}  // namespace
