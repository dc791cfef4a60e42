// The strict JSON reader: records the page sends (the export job, a
// command's arguments) read so that nothing is guessed. Every member of an
// object is kept in document order, a key given twice included, so a
// reader can refuse it; nesting deeper than 64 is refused at parse time, so
// a hostile text cannot exhaust the stack. Complaints use the wording of
// the JSON readers the page's bridge has always used ("missing field
// `name`", "invalid type: string \"x\", expected f64", ...).
//
// Decoding a command's arguments (the shell): parse the arguments' text
// once, then take the command's keys one after the other in the table's
// order; the first key that fails rejects the call.
//
//   auto args = strict_json::parse(text);         // failure: the parser's message
//   if (!args) ...
//   auto member = strict_json::find_member(*args, "t");
//   if (!member) ...                               // "duplicate field `t`"
//   if (!*member) ...                              // missing: the shell's own text
//   auto t = strict_json::read_f64(**member);      // failure: the one fixed description
//
// The value readers below answer the value or the description of the
// mismatch, one each for a string, an f64 number, an unsigned 32-bit and
// 64-bit integer, a boolean and a list of strings; a nested record is read
// with read_record and a table of Fields (see export/records.cpp), a list
// of records with read_list.
#pragma once

#include "base/json.h"
#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace strict_json {

namespace texts {
inline constexpr std::string_view missing_field = "missing field `{}`";
inline constexpr std::string_view duplicate_field = "duplicate field `{}`";
inline constexpr std::string_view invalid_type = "invalid type: {}, expected {}";
inline constexpr std::string_view invalid_value = "invalid value: {}, expected {}";
inline constexpr std::string_view invalid_length = "invalid length {}, expected {}";
inline constexpr std::string_view fewer_elements = "fewer elements in array";
inline constexpr std::string_view nested_too_deeply = "nested too deeply";
inline constexpr std::string_view expected_string = "a string";
inline constexpr std::string_view expected_f64 = "f64";
inline constexpr std::string_view expected_u32 = "u32";
inline constexpr std::string_view expected_u64 = "u64";
inline constexpr std::string_view expected_bool = "a boolean";
inline constexpr std::string_view expected_sequence = "a sequence";
}  // namespace texts

inline constexpr std::size_t max_depth = 64;

// One JSON value. Non-negative integers from a text are unsigned_integer,
// negative ones integer; a value taken from json::Value may hold either.
struct Node {
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, object, array };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string string;
  std::vector<std::pair<std::string, Node>> members;  // document order, repeats kept
  std::vector<Node> items;

  // Defined out of line: a pair holding a Node can only be instantiated
  // where Node's destructor is not needed yet (clang with GCC's library).
  Node();
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;
  ~Node();
};

// The whole text as one value; fails with the parser's own message (or
// "nested too deeply"), without a lead-in.
Result<Node> parse(std::string_view text);
// A value already parsed: it has kept one member of each repeated key.
Node from_json(const json::Value& v);

// The member `key` of an object: nullptr when it is absent or `object` is
// no object; a key given twice fails with "duplicate field `key`".
Result<const Node*> find_member(const Node& object, std::string_view key);

// The complaints, for readers of records of their own.
Failure invalid_type(const Node& n, std::string_view expected);
Failure invalid_length(std::size_t found, std::string_view expected);
Failure missing_field(std::string_view key);
Failure duplicate_field(std::string_view key);

Result<std::string> read_string(const Node& n);
// Any number, integer or fraction, as a 64-bit float.
Result<double> read_f64(const Node& n);
// A whole number in range: a fraction is of the wrong type, a negative or
// too large integer an invalid value ("invalid value: integer `-1`, expected u32").
Result<std::uint32_t> read_u32(const Node& n);
Result<std::uint64_t> read_u64(const Node& n);
Result<bool> read_bool(const Node& n);
Result<std::vector<std::string>> read_strings(const Node& n);

// A list whose every item reads with read_item; the first failing item's
// complaint is the list's.
template <class T>
Result<std::vector<T>> read_list(const Node& n, Result<T> (*read_item)(const Node&)) {
  if (n.kind != Node::Kind::array) return invalid_type(n, texts::expected_sequence);
  std::vector<T> out;
  out.reserve(n.items.size());
  for (const auto& item : n.items) {
    auto got = read_item(item);
    if (!got) return got.failure();
    out.push_back(std::move(*got));
  }
  return out;
}

// One field of a record: its key and how its value is read into place.
template <class Record>
struct Field {
  std::string_view key;
  Result<void> (*read)(const Node& value, Record& into);
};

// How complaints name a record: `expected` when the value is neither
// object nor array ("struct PartJob"), `elements` when the array form is
// short ("struct PartJob with 5 elements").
struct RecordName {
  std::string_view expected;
  std::string_view elements;
};

// Puts a read value into its member, or hands the complaint on.
template <class T, class Record>
Result<void> store(Result<T> got, T Record::*member, Record& into) {
  if (!got) return got.failure();
  into.*member = std::move(*got);
  return ok();
}

// A record in object form (every field required, a key given twice
// refused, unknown keys ignored, values read as met in document order,
// missing keys reported in table order) or in array form (the values in
// table order, nothing more).
template <class Record, std::size_t N>
Result<Record> read_record(const Node& n, const Field<Record> (&fields)[N], RecordName name) {
  Record record;
  if (n.kind == Node::Kind::array) {
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= n.items.size()) return invalid_length(n.items.size(), name.elements);
      if (auto got = fields[i].read(n.items[i], record); !got) return got.failure();
    }
    if (n.items.size() > N) return invalid_length(n.items.size(), texts::fewer_elements);
    return record;
  }
  if (n.kind != Node::Kind::object) return invalid_type(n, name.expected);
  bool seen[N] = {};
  for (const auto& [key, value] : n.members) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key != fields[i].key) continue;
      if (seen[i]) return duplicate_field(key);
      seen[i] = true;
      if (auto got = fields[i].read(value, record); !got) return got.failure();
    }
  }
  for (std::size_t i = 0; i < N; ++i)
    if (!seen[i]) return missing_field(fields[i].key);
  return record;
}

}  // namespace strict_json
