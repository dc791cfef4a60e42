// JSON of records: compact, keys in declaration order (ordered_json keeps
// insertion order), every key written, absent optional values as null,
// floats in the shortest form that reads back, with ".0" after an
// integral value, and null for a float that is not finite.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace json {

using Value = nlohmann::ordered_json;

// The compact text of a value. Strings that are not valid UTF-8 have each
// invalid sequence replaced by U+FFFD; nothing throws.
std::string dump(const Value& v);

// The float rule on its own: "25.0", "29.97002997002997", "1e+21", "null".
std::string format_float(double v);

template <class T>
Value optional(const std::optional<T>& v) {
  return v ? Value(*v) : Value(nullptr);
}

}  // namespace json
