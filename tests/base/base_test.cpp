/*
 * Checks the base helpers one group at a time: JSON output, number parsing and conversion, line
 * splitting, UTF-8 repair, the bounds-checked byte reader and the result type. Most tests walk a
 * table of inputs and wanted outputs, with a trace that names the failing row. The tests share no
 * data of their own, but the locale test changes a setting of the whole process and has to put it
 * back.
 */
#include "base/bytes.h"
#include "base/json.h"
#include "base/num.h"
#include "base/result.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace {

// A whole number keeps its ".0", so 25.0 can't be mistaken for an integer, and NaN and both
// infinities become null because JSON has no way to write them.
TEST(Json, FloatRule) {
  struct Case {
    double value;
    const char* want;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {25.0, "25.0"},
      {-3.0, "-3.0"},
      {29.97002997002997, "29.97002997002997"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-07"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(json::format_float(c.value), c.want);
    // The finite rows must also read back as the very same double. The null rows are left out,
    // since their text is no number to parse.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(*num::parse_f64(c.want), c.value);
    }
  }
}

// Keys come out in the order they were added, zeta before alpha, not sorted.
TEST(Json, RecordIsCompactOrderedWithNulls) {
  json::Value v = json::Value::object();
  v["zeta"] = 25.0;
  v["alpha"] = json::optional(std::optional<std::string>{});
  // The lone byte FF is not valid UTF-8; it must come out as the replacement character EF BF BD
  // instead of making the dump fail.
  v["mid"] = json::Value::array({1, 2.5, "t\xff"});
  v["n"] = std::nan("");
  // This is the largest 64-bit unsigned value. Passing through a signed integer or a double would
  // change its digits.
  v["i"] = std::uint64_t{18446744073709551615u};
  EXPECT_EQ(json::dump(v), "{\"zeta\":25.0,\"alpha\":null,\"mid\":[1,2.5,\"t\xEF\xBF\xBD\"],\"n\":null,"
                           "\"i\":18446744073709551615}");
}

TEST(Num, FixedAndParseIgnoreTheLocale) {
  // GTK sets LC_NUMERIC from the user's locale; the setup generates this one.
  const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (!set) GTEST_SKIP() << "de_DE.UTF-8 is not generated on this machine";
  // Proves that the comma locale is really in force; without it the checks below would pass for no
  // reason.
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
  EXPECT_EQ(num::fixed(0.3, 6), "0.300000");
  EXPECT_EQ(num::fixed(12.3456, 3), "12.346");
  EXPECT_EQ(num::fixed(2.0, 2), "2.00");
  EXPECT_EQ(json::format_float(29.97), "29.97");
  EXPECT_EQ(*num::parse_f64("1.5"), 1.5);
  EXPECT_EQ(json::Value::parse("{\"a\":0.25}")["a"].get<double>(), 0.25);
  // The locale belongs to the process, so tests that run later in it would otherwise see the
  // German one.
  std::setlocale(LC_ALL, "C");
}

TEST(Num, ParseF64) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"1.5", 1.5},   {"-2", -2.0},   {"+3.25", 3.25}, {".5", 0.5},   {"5.", 5.0},   {"1e3", 1000.0},
      {"1E-2", 0.01}, {"N/A", {}},    {"", {}},        {"inf", {}},   {"nan", {}},   {"0x10", {}},
      {"1.5 ", {}},   {" 1.5", {}},   {"e5", {}},      {"1e", {}},    {"-", {}},     {"1.2.3", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(num::parse_f64(c.text), c.want);
  }
  // Too large a number still parses and gives infinity, although the word "inf" is refused.
  EXPECT_TRUE(std::isinf(*num::parse_f64("1e999")));
}

TEST(Num, SaturatingConversions) {
  EXPECT_EQ(num::saturate_i64(std::nan("")), 0);
  EXPECT_EQ(num::saturate_i64(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(num::saturate_i64(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(num::saturate_u64(-5.0), 0u);
  EXPECT_EQ(num::saturate_u32(5e9), std::numeric_limits<std::uint32_t>::max());
  // Saturating drops the fraction toward zero, while the rounding calls below take halves away
  // from zero: -2.7 gives -2, but -2.5 rounds to -3.
  EXPECT_EQ(num::saturate_i64(-2.7), -2);
  EXPECT_EQ(num::round_i64(2.5), 3);
  EXPECT_EQ(num::round_i64(-2.5), -3);
  EXPECT_EQ(num::round_u64(std::numeric_limits<double>::infinity()), std::numeric_limits<std::uint64_t>::max());
}

TEST(Text, SplitLines) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> want;
  };
  // A final line feed ends the last line and starts no empty one, and just one carriage return
  // before a line feed is dropped.
  const Case cases[] = {
      {"four lines", "a\nb\nc\nd\n", {"a", "b", "c", "d"}},
      {"crlf and empty", "x\r\n\r\ny", {"x", "", "y"}},
      {"one line no lf", "only", {"only"}},
      {"empty", "", {}},
      {"lone lf", "\n", {""}},
      {"one cr dropped", "a\r\r\nb", {"a\r", "b"}},
      {"invalid utf8", "a\xff\xfe" "b\n", {"a\xEF\xBF\xBD\xEF\xBF\xBD" "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::split_lines(c.bytes), c.want);
  }
}

TEST(Text, Utf8Lossy) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const std::string r = "\xEF\xBF\xBD";
  // The number of replacements matters: E2 82 is a good start cut short and counts once, while in
  // ED A0 80 the second byte can't follow the first, so each of the three is replaced.
  const Case cases[] = {
      {"ascii", "abc", "abc"},
      {"valid two-byte", "\xC3\xA9", "\xC3\xA9"},
      {"valid four-byte", "\xF0\x9F\x8E\xA5", "\xF0\x9F\x8E\xA5"},
      {"truncated three-byte is one unit", "\xE2\x82" "x", r + "x"},
      {"overlong", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"lone continuation", "\x80", r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::utf8_lossy(c.in), c.want);
    // Text is valid exactly when the repair leaves it unchanged.
    EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.want);
  }
}

TEST(Bytes, ReaderIsBoundsChecked) {
  const std::string data("\x01\x02\x03\x04\x05", 5);
  auto r = bytes::make_reader(data);
  EXPECT_EQ(bytes::read_u16be(r), 0x0102);
  // Taking two bytes moves the parent on to offset 4. Reading too far in the child then marks the
  // child alone.
  auto child = bytes::take(r, 2);
  EXPECT_EQ(bytes::read_u16be(child), 0x0304);
  EXPECT_EQ(bytes::read_u8(child), 0);
  EXPECT_TRUE(child.overrun);
  EXPECT_FALSE(r.overrun);
  // One byte is left and four are wanted: the read gives 0 and sets the flag.
  EXPECT_EQ(bytes::read_u32be(r), 0u);
  EXPECT_TRUE(r.overrun);
  auto r2 = bytes::make_reader(data);
  // Asking for more than there is marks both readers, and the child gets no bytes at all.
  auto big = bytes::take(r2, 1ull << 40);
  EXPECT_TRUE(big.overrun);
  EXPECT_TRUE(r2.overrun);
  EXPECT_EQ(bytes::remaining(big), 0u);
}

TEST(Result, HoldsValueOrText) {
  Result<int> good = 5;
  Result<int> bad = fail("Nothing to cut");
  EXPECT_TRUE(good);
  EXPECT_EQ(*good, 5);
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Nothing to cut");
  Result<void> fine = ok();
  EXPECT_TRUE(fine);
  // The failure of one result type can be handed on as another, text included.
  Result<void> broken = bad.failure();
  EXPECT_EQ(broken.error(), "Nothing to cut");
}

}  // namespace
