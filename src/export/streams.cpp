/*
 * Reads ffprobe's JSON where members may be absent or mistyped. A failed lookup gives a null that
 * can be looked into again, so calls nest without checks between them, and the typed readers turn
 * that null into nothing.
 */
#include "export/streams.h"

#include "base/num.h"
#include "export/keys.h"

#include <cmath>
#include <string>

namespace export_ {

const json::Value& field(const json::Value& object, std::string_view key) {
  // Static, so the reference stays valid after the call; a found member's reference lasts only as
  // long as its object.
  static const json::Value null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

std::optional<std::string> format_tag(const json::Value& probe, std::string_view key) {
  const auto& tag = field(field(field(probe, keys::format), keys::tags), key);
  if (!tag.is_string()) return std::nullopt;
  return tag.get<std::string>();
}

std::optional<double> number_text(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  auto n = num::parse_f64(v.get<std::string>());
  return n && std::isfinite(*n) ? n : std::nullopt;
}

std::optional<double> stream_end(const json::Value& stream) {
  auto start = number_text(field(stream, keys::start_time));
  auto duration = number_text(field(stream, keys::duration));
  if (!start || !duration) return std::nullopt;
  return *start + *duration;
}

}  // namespace export_
