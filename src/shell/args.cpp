#include "shell/args.h"

#include "shell/texts.h"

#include <fmt/format.h>

#include <limits>

namespace shell {

namespace {

// A text as the descriptions quote it: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// What was found instead of the expected value.
std::string unexpected(const json::Value& v) {
  using T = json::Value::value_t;
  switch (v.type()) {
    case T::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case T::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case T::number_float: return fmt::format("floating point `{}`", json::format_float(v.get<double>()));
    case T::string: return "string " + quoted(v.get<std::string>());
    case T::object: return "map";
    case T::array: return "sequence";
    default: return "null";
  }
}

Failure invalid_type(const json::Value& v, std::string_view expected) {
  return fail(fmt::format(fmt::runtime(texts::invalid_type), unexpected(v), expected));
}

Failure invalid_value(const json::Value& v, std::string_view expected) {
  return fail(fmt::format(fmt::runtime(texts::invalid_value), unexpected(v), expected));
}

// A JSON integer within [0, max]: a negative or too large one is an
// invalid value, anything else (a fraction included) an invalid type.
Result<std::uint64_t> read_unsigned(const json::Value& v, std::uint64_t max, std::string_view expected) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) return invalid_value(v, expected);
    return n;
  }
  if (v.is_number_integer()) return invalid_value(v, expected);
  return invalid_type(v, expected);
}

}  // namespace

Failure invalid_args(const Args& a, std::string_view key, std::string_view reason) {
  return fail(fmt::format(fmt::runtime(texts::invalid_args), key, a.command, reason));
}

Failure missing_arg(const Args& a, std::string_view key) {
  return invalid_args(a, key, fmt::format(fmt::runtime(texts::missing_key), a.command, key));
}

Result<std::string> read_text(const json::Value& v) {
  if (!v.is_string()) return invalid_type(v, texts::expected_string);
  return v.get<std::string>();
}

Result<double> read_number(const json::Value& v) {
  if (!v.is_number()) return invalid_type(v, texts::expected_f64);
  return v.get<double>();
}

Result<std::uint32_t> read_u32(const json::Value& v) {
  auto n = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), texts::expected_u32);
  if (!n) return n.failure();
  return static_cast<std::uint32_t>(*n);
}

Result<std::uint64_t> read_u64(const json::Value& v) {
  return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), texts::expected_u64);
}

Result<bool> read_bool(const json::Value& v) {
  if (!v.is_boolean()) return invalid_type(v, texts::expected_bool);
  return v.get<bool>();
}

Result<std::vector<std::string>> read_text_list(const json::Value& v) {
  if (!v.is_array()) return invalid_type(v, texts::expected_sequence);
  std::vector<std::string> list;
  for (const auto& item : v) {
    auto text = read_text(item);
    if (!text) return text.failure();
    list.push_back(std::move(*text));
  }
  return list;
}

Result<export_::ExportJob> read_export_job(const json::Value& v) { return export_::export_job_from_value(v); }

}  // namespace shell
