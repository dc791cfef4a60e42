/*
 * Checks the strict JSON reader, from single values up to records and lists. Texts are parsed into
 * a node tree, and typed readers then turn nodes into values or into one exact complaint. The
 * wording of the complaints is part of what is tested. The record tests use a small struct and its
 * field table, which read_record works through.
 */
#include "base/json.h"
#include "base/strict_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using strict_json::Node;

// A value read and written back as text, so one table holds every reader.
using Reader = std::function<Result<std::string>(const Node&)>;

// Wraps a typed reader so that its value comes out as text through show, while a failure passes
// through with its message untouched. This lets readers of different types stand in one table.
template <class T>
Reader shown(Result<T> (*read)(const Node&), std::function<std::string(const T&)> show) {
  return [read, show](const Node& n) -> Result<std::string> {
    auto got = read(n);
    if (!got) return got.failure();
    return show(*got);
  };
}

const Reader string_reader = shown<std::string>(strict_json::read_string, [](const std::string& s) { return s; });
const Reader f64_reader = shown<double>(strict_json::read_f64, [](const double& v) { return json::format_float(v); });
const Reader u32_reader =
    shown<std::uint32_t>(strict_json::read_u32, [](const std::uint32_t& v) { return std::to_string(v); });
const Reader u64_reader =
    shown<std::uint64_t>(strict_json::read_u64, [](const std::uint64_t& v) { return std::to_string(v); });
const Reader bool_reader = shown<bool>(strict_json::read_bool, [](const bool& v) { return v ? "true" : "false"; });
// Each string is followed by a semicolon, so two items give "a;b;" and an empty list gives an
// empty text.
const Reader strings_reader = shown<std::vector<std::string>>(strict_json::read_strings, [](const auto& list) {
  std::string out;
  for (const auto& s : list) out += s + ";";
  return out;
});

TEST(StrictJson, ValueReadersAndTheirOneDescriptionOfEachMismatch) {
  struct Case {
    const char* reader_name;
    // A reference is enough here, since the readers above live as long as the program.
    const Reader& read;
    const char* text;
    bool ok;
    const char* want;  // the value as text, or the complaint
  };
  // The complaints come in two kinds. A wrong sort of value is an invalid type, as 2.5 for u32; an
  // integer out of range is an invalid value, as 4294967296, one more than u32 can hold. An
  // integer is accepted as f64, but 1.0 is not accepted as u64.
  const Case cases[] = {
      {"string", string_reader, R"("a b")", true, "a b"},
      {"string", string_reader, "5", false, "invalid type: integer `5`, expected a string"},
      {"string", string_reader, "null", false, "invalid type: null, expected a string"},
      {"f64", f64_reader, "2", true, "2.0"},
      {"f64", f64_reader, "-1.5", true, "-1.5"},
      {"f64", f64_reader, R"("a\nb\u0001")", false, R"(invalid type: string "a\nb\u{1}", expected f64)"},
      {"f64", f64_reader, "false", false, "invalid type: boolean `false`, expected f64"},
      {"u32", u32_reader, "4294967295", true, "4294967295"},
      {"u32", u32_reader, "4294967296", false, "invalid value: integer `4294967296`, expected u32"},
      {"u32", u32_reader, "-1", false, "invalid value: integer `-1`, expected u32"},
      {"u32", u32_reader, "2.5", false, "invalid type: floating point `2.5`, expected u32"},
      {"u32", u32_reader, R"("3")", false, R"(invalid type: string "3", expected u32)"},
      {"u64", u64_reader, "18446744073709551615", true, "18446744073709551615"},
      {"u64", u64_reader, "-1", false, "invalid value: integer `-1`, expected u64"},
      {"u64", u64_reader, "1.0", false, "invalid type: floating point `1.0`, expected u64"},
      {"bool", bool_reader, "true", true, "true"},
      {"bool", bool_reader, "0", false, "invalid type: integer `0`, expected a boolean"},
      {"strings", strings_reader, R"(["a","b"])", true, "a;b;"},
      {"strings", strings_reader, "[]", true, ""},
      {"strings", strings_reader, R"(["a",1])", false, "invalid type: integer `1`, expected a string"},
      {"strings", strings_reader, "{}", false, "invalid type: map, expected a sequence"},
      {"strings", strings_reader, R"("a")", false, R"(invalid type: string "a", expected a sequence)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.reader_name) + " " + c.text);
    auto node = strict_json::parse(c.text);
    ASSERT_TRUE(node) << node.error();
    auto got = c.read(*node);
    // The message shows whichever side the result turned out to hold, the complaint where a value
    // was wanted and the other way round.
    ASSERT_EQ(got.has_value(), c.ok) << (c.ok ? got.error() : *got);
    EXPECT_EQ(c.ok ? *got : got.error(), c.want);
  }
}

TEST(StrictJson, ParseKeepsOrderAndRepeatsAndLimitsTheDepth) {
  auto node = strict_json::parse(R"({"b":1,"a":[true,null],"b":"x"})");
  ASSERT_TRUE(node) << node.error();
  // The repeated key "b" is kept as a member of its own; parsing does not merge or refuse it.
  // Refusing repeats is left to find_member and the record reader.
  ASSERT_EQ(node->members.size(), 3u);
  EXPECT_EQ(node->members[0].first, "b");
  EXPECT_EQ(node->members[1].first, "a");
  EXPECT_EQ(node->members[1].second.items.size(), 2u);
  EXPECT_EQ(node->members[2].second.string, "x");

  // Exactly 64 levels are allowed and the 65th is refused.
  EXPECT_TRUE(strict_json::parse(std::string(64, '[') + std::string(64, ']')));
  auto deep = strict_json::parse(std::string(65, '[') + std::string(65, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "nested too deeply");
  // In turn: no text, text cut short, a trailing comma, something after the value, and a byte that
  // is not UTF-8. Only the presence of a message is checked, not its wording.
  for (const char* bad : {"", "{\"a\":", "[1,]", "{} x", "\xff"}) {
    SCOPED_TRACE(bad);
    auto got = strict_json::parse(bad);
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().empty());
  }
}

TEST(StrictJson, FindMemberRefusesAKeyGivenTwice) {
  auto node = strict_json::parse(R"({"t":1.5,"paths":[],"paths":["a"]})");
  ASSERT_TRUE(node);
  // The lookup has three outcomes: a pointer to the value, a null pointer when the key is absent,
  // and an error when it is given twice. Both the result and the pointer have to be checked before
  // the value is used.
  auto t = strict_json::find_member(*node, "t");
  ASSERT_TRUE(t);
  ASSERT_NE(*t, nullptr);
  EXPECT_EQ(*strict_json::read_f64(**t), 1.5);
  auto missing = strict_json::find_member(*node, "exact");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, nullptr);
  // The repeat is an error even though the first lookup, of another key in the same object,
  // succeeded.
  auto twice = strict_json::find_member(*node, "paths");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "duplicate field `paths`");
  // An array has no members, so the key counts as absent and this is no error.
  auto not_object = strict_json::find_member(*strict_json::parse("[1]"), "t");
  ASSERT_TRUE(not_object);
  EXPECT_EQ(*not_object, nullptr);
}

struct Rect {
  double x = 0;
  std::uint32_t width = 0;
  bool visible = false;
};

// The order of this table matters. A record written as an array is matched to it by position, so
// [1.5,640,true] fills x, width and visible, and the first field in the table that is absent is
// the one reported.
const strict_json::Field<Rect> rect_fields[] = {
    {"x", [](const Node& v, Rect& r) { return strict_json::store(strict_json::read_f64(v), &Rect::x, r); }},
    {"width", [](const Node& v, Rect& r) { return strict_json::store(strict_json::read_u32(v), &Rect::width, r); }},
    {"visible", [](const Node& v, Rect& r) { return strict_json::store(strict_json::read_bool(v), &Rect::visible, r); }},
};

Result<Rect> read_rect(const Node& n) {
  // The first phrase is used when the node is neither a map nor a sequence, the second when the
  // sequence is too short.
  return strict_json::read_record(n, rect_fields, {"struct Rect", "struct Rect with 3 elements"});
}

TEST(StrictJson, NestedRecords) {
  struct Case {
    const char* text;
    const char* complaint;  // nullptr: reads as x 1.5, width 640, visible
  };
  // An unknown key such as "other" is ignored, but a known key given twice is refused. A short
  // array and a long one get different complaints, and a record wrapped in one more array fails on
  // its first field, since a sequence is no f64.
  const Case cases[] = {
      {R"({"visible":true,"width":640,"x":1.5,"other":{}})", nullptr},
      {R"([1.5,640,true])", nullptr},
      {R"({"x":1.5,"width":640})", "missing field `visible`"},
      {R"({"visible":true})", "missing field `x`"},
      {R"({"x":1.5,"x":2,"width":640,"visible":true})", "duplicate field `x`"},
      {R"({"x":1.5,"width":-1,"visible":true})", "invalid value: integer `-1`, expected u32"},
      {R"([1.5,640])", "invalid length 2, expected struct Rect with 3 elements"},
      {R"([1.5,640,true,0])", "invalid length 4, expected fewer elements in array"},
      {R"("rect")", R"(invalid type: string "rect", expected struct Rect)"},
      {R"([[1.5,640,true]])", "invalid type: sequence, expected f64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto node = strict_json::parse(c.text);
    ASSERT_TRUE(node) << node.error();
    auto got = read_rect(*node);
    if (c.complaint) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.complaint);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    // The good rows all describe the same record, as an object in another order or as an array, so
    // one set of checks serves them.
    EXPECT_EQ(got->x, 1.5);
    EXPECT_EQ(got->width, 640u);
    EXPECT_TRUE(got->visible);
  }
  // A list of records, and a value that was parsed already (its integers
  // may be signed and still read as unsigned).
  auto list = strict_json::read_list(strict_json::from_json(json::Value::parse(R"([[0,1,false],{"x":2,"width":3,"visible":true}])")), read_rect);
  // The list mixes both forms, one record as an array and one as an object.
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].width, 3u);
  // The 7 goes in as a signed int, yet has to be accepted for the unsigned width.
  json::Value built = json::Value::array({0.5, int{7}, true});
  auto from_value = read_rect(strict_json::from_json(built));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(from_value->width, 7u);
}

}  // namespace
