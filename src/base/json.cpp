/*
 * Writes a JSON value as compact text by walking it recursively, so that floats go through
 * format_float and not the library's own number output. write picks the form by type, and
 * write_object and write_array call it back for their children. All of them append to the one
 * string that dump owns.
 */
#include "base/json.h"

#include "base/num.h"

#include <cmath>

namespace json {

namespace {

void write(std::string& out, const Value& v);

void write_string(std::string& out, const std::string& s) {
  out += Value(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_object(std::string& out, const Value& v) {
  out += '{';
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) out += ',';
    first = false;
    write_string(out, it.key());
    out += ':';
    write(out, it.value());
  }
  out += '}';
}

void write_array(std::string& out, const Value& v) {
  out += '[';
  bool first = true;
  for (const auto& item : v) {
    if (!first) out += ',';
    first = false;
    write(out, item);
  }
  out += ']';
}

void write(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::object: return write_object(out, v);
    case Value::value_t::array: return write_array(out, v);
    case Value::value_t::string: return write_string(out, v.get_ref<const std::string&>());
    case Value::value_t::number_float: out += format_float(v.get<double>()); return;
    default: out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); return;
  }
}

}  // namespace

std::string format_float(double v) {
  // Has to come first: num::shortest would give "nan" or "inf", which JSON cannot hold.
  if (!std::isfinite(v)) return "null";
  std::string s = num::shortest(v);
  // An exponent already marks the text as a float, so "1e+21" stays while "25" becomes "25.0".
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string dump(const Value& v) {
  std::string out;
  write(out, v);
  return out;
}

}  // namespace json
