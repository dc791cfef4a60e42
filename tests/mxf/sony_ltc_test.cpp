/*
 * Tests the eight-digit LTC values in Sony camera XML and the rewriting of that XML for a cut
 * part. A value is four hex pairs in the order frames, seconds, minutes, hours, with flag bits
 * above the BCD digits. Decoding and encoding are checked alone, then against each other over a
 * whole day, then through the XML: the start read from the change table, and the tables rewritten
 * for a range of pictures. Tables of cases run in loops under SCOPED_TRACE, so that a failure
 * names its case.
 */
#include "mxf/sony_ltc.h"

#include "support/support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The odd flag is reported beside the count and not added to it: 00102081 at 50 is 4810 s * 50 =
// 240500 with odd set. Which bit carries it depends on the rate, bit 7 of the hours byte at 25 and
// 50 but of the seconds byte at 30, so the last cases set the bit that does not count at their
// rate.
TEST(SonyLtc, Decode) {
  struct Case {
    const char* name;
    const char* value;
    std::uint32_t fps;
    std::optional<std::uint64_t> frames;
    bool odd = false;
    bool drop_frame = false;
  };
  // Bit 6 of the frames pair is the drop-frame flag: 69 is 40 + 29. For a flagged value the
  // skipped labels come off the count, so 00:11:00;02 is 19802 - 2 * 10 = 19782. A pair's digits
  // may exceed 9, as 0a counts as 10 frames.
  const Case cases[] = {
      {"01:20:10:00 at 25", "00102001", 25, 120250},
      {"hours byte bit 7 at 50 is the odd flag", "00102081", 50, 240500, true},
      {"plus-sign pairs", "+0+0+0+1", 25, 90000},
      {"lower-case digits", "0a102001", 25, 120260},
      {"seven characters", "0010200", 25, std::nullopt},
      {"pair 0G", "0G102001", 25, std::nullopt},
      {"non-ASCII byte", "00102\xc3\xa9", 25, std::nullopt},
      {"drop-frame flag ignored at 25", "40102001", 25, 120250},
      {"non-drop at 30", "02000100", 30, 1802},
      {"drop-frame 00:00:59;29", "69590000", 30, 1799, false, true},
      {"drop-frame 00:01:00;02", "42000100", 30, 1800, false, true},
      {"drop-frame 00:09:59;29", "69590900", 30, 17981, false, true},
      {"drop-frame 00:10:00;00 (tenth minute drops none)", "40001000", 30, 17982, false, true},
      {"drop-frame 00:11:00;02", "42001100", 30, 17982 + 1800, false, true},
      {"a6700 start 06:50:05;05", "45055006", 30, 737417, false, true},
      {"seconds bit 7 at 30 is the odd flag", "54830000", 30, 104, true, true},
      {"hours bit 7 at 30 is not the odd flag", "00000081", 30, 108000},
      {"seconds bit 7 at 25 is not the odd flag", "00900000", 25, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = mxf::sony_tc_decode(c.value, c.fps);
    // Stops before the dereferences below when only one side has a value.
    ASSERT_EQ(got.has_value(), c.frames.has_value());
    if (!got) continue;
    EXPECT_EQ(got->frames, *c.frames);
    EXPECT_EQ(got->odd, c.odd);
    EXPECT_EQ(got->drop_frame, c.drop_frame);
  }
}

// The template supplies the flag bits of the result and the count supplies the digits. The odd
// flag comes only from the argument, so the template's bit in that position is cleared.
TEST(SonyLtc, Encode) {
  struct Case {
    const char* name;
    std::int64_t count;
    bool odd;
    std::uint32_t fps;
    const char* tmpl;
    const char* want;
  };
  // First case: 120250 at 25 is 01:20:10:00, and OR-ing the template's 40 80 80 40 into 00 10 20
  // 01 gives 40 90 A0 41. The template also selects drop-frame counting, by its 40 in the frames
  // pair at 30. Counts outside the day wrap both ways: 2160000 is 24 h at 25 and reads as
  // midnight, and -1 is the last label of the day.
  const Case cases[] = {
      {"flags from the template at 25", 120250, false, 25, "40808040", "4090A041"},
      {"odd flag at 25 in the hours byte", 120250, true, 25, "40808040", "4090A0C1"},
      {"seconds bit 7 carried at 24", 24 * 4810, false, 24, "40808040", "4090A041"},
      {"template's odd flag not carried", 0, false, 25, "00000080", "00000000"},
      {"minus one counts back from midnight", -1, false, 25, "", "24595923"},
      {"one day wraps to midnight", 2160000, false, 25, "00000000", "00000000"},
      {"short template counts as zeros", 1, false, 25, "4", "01000000"},
      {"non-hex template pair counts as 0", 1, false, 25, "ZZ000000", "01000000"},
      {"no drop-frame flag: plain 30", 1800, false, 30, "00000000", "00000100"},
      {"drop-frame across minute 1", 1800, false, 30, "40000000", "42000100"},
      {"drop-frame last label of minute 0", 1799, false, 30, "40000000", "69590000"},
      {"drop-frame minute 10 keeps ;00", 17982, false, 30, "40000000", "40001000"},
      {"drop-frame minute 11", 17982 + 1800, false, 30, "40000000", "42001100"},
      {"drop-frame minus one", -1, false, 30, "40000000", "69595923"},
      {"odd flag at 30 in the seconds byte", 104, true, 30, "40000000", "54830000"},
      {"hours bit 7 cleared at 30", 104, false, 30, "00800080", "14030000"},
      {"fps 0 counts as 1", 61, false, 0, "", "00010100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mxf::sony_tc_encode(c.count, c.odd, c.fps, c.tmpl), c.want);
  }
}

TEST(SonyLtc, DropFrameRoundTripsThroughTheDay) {
  // Every 7th count of a drop-frame day: the label read back is the count
  // written, and the two skipped labels of a minute never appear.
  for (std::int64_t count = 0; count < 2589408; count += 7) {
    auto value = mxf::sony_tc_encode(count, false, 30, "40000000");
    auto back = mxf::sony_tc_decode(value, 30);
    ASSERT_TRUE(back) << value;
    ASSERT_EQ(back->frames, static_cast<std::uint64_t>(count)) << value;
    // Characters 2 and 3 are the seconds, 4 and 5 the minutes. The last minute digit is 0 in every
    // tenth minute, where ;00 and ;01 do exist; in the others, frames pairs 40 and 41 would be
    // those labels with the drop-frame flag.
    const bool minute_start = value.substr(2, 2) == "00" && value.substr(4, 2) != "00";
    if (minute_start && value[5] != '0') {
      ASSERT_TRUE(value.substr(0, 2) != "40" && value.substr(0, 2) != "41") << value;
    }
  }
}

// The attributes are pasted straight after the tag name, so attrs must begin with a space. The
// table holds a single entry, for frame 0.
std::string table(const std::string& attrs, const std::string& value) {
  return "<a><LtcChangeTable" + attrs + ">\n <LtcChange frameCount=\"0\" value=\"" + value +
         "\" status=\"increment\"/>\n</LtcChangeTable></a>";
}

TEST(SonyLtc, StartFromXml) {
  struct Case {
    const char* name;
    std::string xml;
    std::optional<mxf::SonyLtc> want;
  };
  // tcFps has to be a whole number, though a leading plus is accepted, and a missing halfStep
  // counts as false. Only the exact word true turns half steps on. An LtcChange outside an
  // LtcChangeTable gives no start.
  const Case cases[] = {
      {"plain 25", table(" tcFps=\"25\" halfStep=\"false\"", "00102001"), mxf::SonyLtc{120250, 25, false, false, false}},
      {"tcFps 29.97", table(" tcFps=\"29.97\" halfStep=\"false\"", "00102001"), std::nullopt},
      {"tcFps with plus", table(" tcFps=\"+25\"", "00102001"), mxf::SonyLtc{120250, 25, false, false, false}},
      {"tcFps empty", table(" tcFps=\"\"", "00102001"), std::nullopt},
      {"tcFps missing", table(" halfStep=\"true\"", "00102001"), std::nullopt},
      {"halfStep True is not true", table(" tcFps=\"25\" halfStep=\"True\"", "00102001"),
       mxf::SonyLtc{120250, 25, false, false, false}},
      {"half step with odd first", table(" tcFps=\"25\" halfStep=\"true\"", "00000080"), mxf::SonyLtc{0, 25, true, true, false}},
      {"bad value", table(" tcFps=\"25\"", "0010200"), std::nullopt},
      {"no table", "<a><LtcChange frameCount=\"0\" value=\"00102001\"/></a>", std::nullopt},
      {"no entry", "<LtcChangeTable tcFps=\"25\"></LtcChangeTable>", std::nullopt},
      {"table tag not closed", "<LtcChangeTable tcFps=\"25\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = mxf::sony_ltc_from_xml(c.xml);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->frames, c.want->frames);
    EXPECT_EQ(got->fps, c.want->fps);
    EXPECT_EQ(got->half_step, c.want->half_step);
    EXPECT_EQ(got->flag, c.want->flag);
    EXPECT_EQ(got->drop_frame, c.want->drop_frame);
  }
}

TEST(SonyLtc, StartFromRealCameraXml) {
  auto path = support::shared_media("sony_a6700_NonRealTimeMeta.xml");
  // The camera sample is optional, so the test is skipped where it is absent.
  if (!path) GTEST_SKIP() << "../shared/media is absent";
  auto ltc = mxf::sony_ltc_from_xml(support::read_file(*path));
  ASSERT_TRUE(ltc);
  EXPECT_EQ(ltc->fps, 30u);
  EXPECT_TRUE(ltc->half_step);
  EXPECT_TRUE(ltc->drop_frame);
  EXPECT_FALSE(ltc->flag);
  EXPECT_EQ(ltc->frames, 737417u);  // 06:50:05;05
}

// Returns the rewritten table from its opening tag up to, but without, its closing tag. If the
// opening tag were gone, substr would throw and fail the test.
std::string ltc_table_after(const std::string& xml, std::uint64_t first, std::uint64_t n) {
  auto out = mxf::rewrite_nrt_xml(xml, first, n, {});
  auto begin = out.find("<LtcChangeTable");
  auto end = out.find("</LtcChangeTable>");
  return out.substr(begin, end - begin);
}

TEST(SonyLtc, RewriteLtcTable) {
  struct Case {
    const char* name;
    std::string attrs;
    std::string first_value;
    std::uint64_t first, n;
    const char* start;
    const char* end;
  };
  // With half steps, first and n count pictures while the value counts pairs. Starting at the odd
  // picture of pair 0, picture 3 is number 1 + 3 = 4, the even one of pair 2 (02000000), and the
  // last of ten is number 13, the odd one of pair 6 (06000080). Without half steps, picture 50
  // after 01:20:10:00 at 25 is two seconds later, 01:20:12:00.
  const Case cases[] = {
      {"plain 25", " tcFps=\"25\" halfStep=\"false\"", "00102001", 50, 100, "00122001", "24152001"},
      {"half step, odd first picture", " tcFps=\"25\" halfStep=\"true\"", "00000080", 3, 10, "02000000", "06000080"},
      {"half step, even first picture", " tcFps=\"25\" halfStep=\"true\"", "00000000", 3, 10, "01000080", "06000000"},
      {"50p half step keeps hours flags", " tcFps=\"25\" halfStep=\"true\"", "00000041", 0, 2, "00000041", "000000C1"},
      {"drop-frame across minute 1", " tcFps=\"30\" halfStep=\"false\"", "40000000", 1799, 3, "69590000", "43000100"},
      {"drop-frame across minute 10", " tcFps=\"30\"", "40000000", 17981, 2, "69590900", "40001000"},
      {"59.94 half step across minute 1, even first", " tcFps=\"30\" halfStep=\"true\"", "40000000", 3598, 6,
       "69590000", "43800100"},
      {"59.94 half step, odd first picture", " tcFps=\"30\" halfStep=\"true\"", "40800000", 0, 2, "40800000", "41000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto xml = table(c.attrs, c.first_value);
    // The rewritten table has exactly two entries, one for the first picture and one for the last,
    // numbered n - 1 because frame counts start at 0 in the part.
    const std::string want = "<LtcChangeTable" + c.attrs + ">\n<LtcChange frameCount=\"0\" value=\"" + c.start +
                             "\" status=\"increment\"/>\n<LtcChange frameCount=\"" + std::to_string(c.n - 1) +
                             "\" value=\"" + c.end + "\" status=\"end\"/>\n";
    EXPECT_EQ(ltc_table_after(xml, c.first, c.n), want);
  }
}

TEST(SonyLtc, RewriteWholeXml) {
  const std::string old_umid(64, 'A');
  const std::string new_umid(64, 'B');
  // The clip of 300 frames is cut to frames 50 to 149. The odd bytes in the Caf element are not
  // valid UTF-8, so the rewriting has to treat the XML as bytes and pass them through unchanged.
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<NonRealTimeMeta>\n"
      "\t<TargetMaterial umidRef=\"" + old_umid + "\"/>\n"
      "\t<Duration value=\"300\"/>\n"
      "\t<LtcChangeTable tcFps=\"25\" halfStep=\"false\">\n"
      "\t\t<LtcChange frameCount=\"0\" value=\"00102001\" status=\"increment\"/>\n"
      "\t\t<LtcChange frameCount=\"299\" value=\"24212001\" status=\"end\"/>\n"
      "\t</LtcChangeTable>\n"
      "\t<Caf\xff\xfe name=\"\xc3\xa9t\xe9\"/>\n"
      "\t<BodyUmidWhenChangeTable>\n"
      "\t\t<BodyUmidWhenChange frameCount=\"0\" value=\"" + old_umid + "\" status=\"increment\"/>\n"
      "\t\t<BodyUmidWhenChange frameCount=\"120\" status=\"increment\"/>\n"
      "\t\t<BodyUmidWhenChange frameCount=\"200\" status=\"increment\"/>\n"
      "\t</BodyUmidWhenChangeTable>\n"
      "\t<KlvPacketTable>junk\n"
      "\t\t<KlvPacket key=\"K1\" frameCount=\"10\" status=\"spot\"/> \n"
      "\t\t<KlvPacket key=\"K2\" frameCount=\"60\" status=\"spot\"/>\n"
      "\t\t<KlvPacket key=\"K3\" frameCount=\"299\" status=\"end\"/>\n"
      "\t\t<KlvPacket key=\"K4\" frameCount=\"x\" status=\"spot\"/>\n"
      "\t</KlvPacketTable>\n"
      "\t<KeyFrame frameCount=\"17\"/>\n"
      "</NonRealTimeMeta>";
  // Entries move back by 50: the UMID change at 120 becomes 70 and the packet at 60 becomes 10.
  // The change at 200 lies past the part and goes, while the one at 0 stays because it still
  // applies to the first frame. A spot packet before the part (K1) or with an unreadable count
  // (K4) is dropped, and the end entry moves to the last frame, 99. Loose text and indentation
  // inside the tables are lost.
  const std::string want =
      "<?xml version=\"1.0\"?>\n<NonRealTimeMeta>\n"
      "\t<TargetMaterial umidRef=\"" + new_umid + "\"/>\n"
      "\t<Duration value=\"100\"/>\n"
      "\t<LtcChangeTable tcFps=\"25\" halfStep=\"false\">\n"
      "<LtcChange frameCount=\"0\" value=\"00122001\" status=\"increment\"/>\n"
      "<LtcChange frameCount=\"99\" value=\"24152001\" status=\"end\"/>\n"
      "</LtcChangeTable>\n"
      "\t<Caf\xff\xfe name=\"\xc3\xa9t\xe9\"/>\n"
      "\t<BodyUmidWhenChangeTable>\n"
      "<BodyUmidWhenChange frameCount=\"0\" value=\"" + new_umid + "\" status=\"increment\"/>\n"
      "<BodyUmidWhenChange frameCount=\"70\" status=\"increment\"/>\n"
      "</BodyUmidWhenChangeTable>\n"
      "\t<KlvPacketTable>\n"
      "<KlvPacket key=\"K2\" frameCount=\"10\" status=\"spot\"/>\n"
      "<KlvPacket key=\"K3\" frameCount=\"99\" status=\"end\"/>\n"
      "</KlvPacketTable>\n"
      "\t<KeyFrame frameCount=\"0\"/>\n"
      "</NonRealTimeMeta>";
  EXPECT_EQ(mxf::rewrite_nrt_xml(xml, 50, 100, {{old_umid, new_umid}}), want);
}

TEST(SonyLtc, RewriteSkipsWhatIsMissing) {
  struct Case {
    const char* name;
    std::string xml;
  };
  // Each input lacks something the rewriting needs, and has to come back byte for byte the same,
  // without a partial edit.
  const Case cases[] = {
      {"no markers", "<NonRealTimeMeta><Other value=\"1\"/></NonRealTimeMeta>"},
      {"Duration without closing quote", "<Duration value=\"300/>"},
      {"table without closing tag", "<LtcChangeTable tcFps=\"25\"><LtcChange value=\"00102001\"/>"},
      {"closing tag before the opening tag ends", "<KlvPacketTable </KlvPacketTable> a=\"1\">"},
      {"table with unreadable start", "<LtcChangeTable tcFps=\"x\"><LtcChange value=\"00102001\"/></LtcChangeTable>"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mxf::rewrite_nrt_xml(c.xml, 5, 10, {}), c.xml);
  }
}

TEST(SonyLtc, RewriteRealCameraXml) {
  auto path = support::shared_media("sony_a6700_NonRealTimeMeta.xml");
  if (!path) GTEST_SKIP() << "../shared/media is absent";
  const auto xml = support::read_file(*path);
  // Frame 209 of a 59.94p clip is the second picture of pair 104 after the
  // start: the value keeps the drop-frame flag and marks the odd picture in
  // the seconds byte.
  auto out = mxf::rewrite_nrt_xml(xml, 209, 100, {});
  EXPECT_NE(out.find("<Duration value=\"100\"/>"), std::string::npos);
  // The trailing space in the search text keeps it from matching the LtcChangeTable tag, which
  // comes earlier.
  auto start = mxf::sony_tc_decode(*mxf::attr(out.substr(out.find("<LtcChange ")), "value"), 30);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->frames, 737417u + 104);
  EXPECT_TRUE(start->odd);
  EXPECT_TRUE(start->drop_frame);
  EXPECT_EQ(out.find("<KlvPacket key="), std::string::npos)
      << "a spot entry before the part is dropped, not moved";
  // Everything after the rewritten tables is the camera's own text.
  const auto tail = xml.substr(xml.find("<VideoFormat>"));
  // Comparing from the end of the output works although the rewritten tables before it may have
  // changed length.
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST(SonyLtc, Attr) {
  struct Case {
    const char* tag;
    const char* name;
    std::optional<std::string> want;
  };
  // The tag text need not end in a bracket. An empty value differs from a missing one, and a value
  // counts only between double quotes, both present.
  const Case cases[] = {
      {"<X a=\"1\" b=\"2\"", "b", "2"},
      {"<X a=\"\"", "a", ""},
      {"<X xa=\"1\"", "a", "1"},  // a plain substring search
      {"<X a=\"1", "a", std::nullopt},
      {"<X a='1'", "a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    auto got = mxf::attr(c.tag, c.name);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
  }
}

}  // namespace
