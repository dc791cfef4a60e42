/*
 * Checks that a clip's XML is rewritten to fit a part: Duration becomes the part's length counted
 * in units of EditUnit, a fraction of a second, and StartTimecode changes when a new one is given.
 * Whole strings are compared, so the text around the replaced values must survive unchanged. Where
 * no length can be worked out, or a given timecode has no element to go into, the result is no
 * string at all.
 */
#include "export/panasonic.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The spaces around the fraction must be accepted, and the word Duration as the text of Other must
// not be taken for the element.
const std::string xml_2997 =
    "<?xml version=\"1.0\"?>\n<ClipContent>\n  <Duration>5394</Duration>\n  <EditUnit> 1001 / 30000 </EditUnit>\n"
    "  <StartTimecode>01:00:00;00</StartTimecode>\n  <Other>Duration</Other>\n</ClipContent>\n";

TEST(PanasonicXml, RewritesDurationAndStart) {
  struct Case {
    const char* name;
    double seconds;
    std::string xml;
    std::optional<std::string> start;
    std::optional<std::string> want;
  };
  const std::string xml_25 = "<A><EditUnit>1/25</EditUnit><Duration>9</Duration><StartTimecode>x</StartTimecode></A>";
  // Worked lengths: 10 s / (1001/30000 s) = 299.7, so 300 units; 4 s at 1/25 gives 100; 0.02 s
  // gives 0.5, so 1.
  const Case cases[] = {
      {"29.97, 10 s, with start", 10, xml_2997, "01:02:03;04",
       "<?xml version=\"1.0\"?>\n<ClipContent>\n  <Duration>300</Duration>\n  <EditUnit> 1001 / 30000 </EditUnit>\n"
       "  <StartTimecode>01:02:03;04</StartTimecode>\n  <Other>Duration</Other>\n</ClipContent>\n"},
      {"25, 4 s, no timecode keeps start", 4, xml_25, std::nullopt,
       "<A><EditUnit>1/25</EditUnit><Duration>100</Duration><StartTimecode>x</StartTimecode></A>"},
      {"half a unit rounds away from zero", 0.02, xml_25, std::nullopt,
       "<A><EditUnit>1/25</EditUnit><Duration>1</Duration><StartTimecode>x</StartTimecode></A>"},
      {"negative length gives 0", -3, xml_25, std::nullopt,
       "<A><EditUnit>1/25</EditUnit><Duration>0</Duration><StartTimecode>x</StartTimecode></A>"},
      {"zero numerator", 4, "<EditUnit>0/25</EditUnit><Duration>1</Duration>", std::nullopt, std::nullopt},
      {"zero denominator", 4, "<EditUnit>1/0</EditUnit><Duration>1</Duration>", std::nullopt, std::nullopt},
      {"no slash", 4, "<EditUnit>25</EditUnit><Duration>1</Duration>", std::nullopt, std::nullopt},
      {"unreadable number", 4, "<EditUnit>1/x</EditUnit><Duration>1</Duration>", std::nullopt, std::nullopt},
      {"no EditUnit", 4, "<Duration>1</Duration>", std::nullopt, std::nullopt},
      {"unclosed EditUnit", 4, "<EditUnit>1/25<Duration>1</Duration>", std::nullopt, std::nullopt},
      {"Duration with attributes", 4, "<EditUnit>1/25</EditUnit><Duration a=\"1\">1</Duration>", std::nullopt,
       std::nullopt},
      {"timecode given but no StartTimecode", 4, "<EditUnit>1/25</EditUnit><Duration>1</Duration>",
       "00:00:01:00", std::nullopt},
      {"no timecode and no StartTimecode", 4, "<EditUnit>1/25</EditUnit><Duration>1</Duration>", std::nullopt,
       "<EditUnit>1/25</EditUnit><Duration>100</Duration>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(export_::panasonic_xml_for_part(c.seconds, c.xml, c.start), c.want);
  }
}

TEST(PanasonicXml, ReplaceFirstTouchesOnlyTheFirstElement) {
  EXPECT_EQ(export_::replace_first("<a><D>1</D><D>2</D></a>", "D", "9"), "<a><D>9</D><D>2</D></a>");
  // An element without text still counts as found.
  EXPECT_EQ(export_::replace_first("<D></D>", "D", "x"), "<D>x</D>");
  // The closing tag is looked for after the opening one.
  EXPECT_EQ(export_::replace_first("</D><D>1</D>", "D", "2"), "</D><D>2</D>");
  // The only closing tag stands before the opening one, so the element is unclosed.
  EXPECT_EQ(export_::replace_first("</D><D>1", "D", "2"), std::nullopt);
}

}  // namespace
