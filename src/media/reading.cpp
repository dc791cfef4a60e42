/*
 * Reads single values and stream properties out of ffprobe's JSON, where a missing key or wrong
 * type gives nothing or a default instead of an exception. ffprobe prints some numbers as strings
 * and others as JSON numbers, so unsigned_at and decimal_at parse text while integer_at accepts
 * only JSON integers.
 */
#include "media/reading.h"

#include "base/num.h"
#include "media/keys.h"
#include "media/texts.h"

#include <limits>

namespace media {

namespace {

bool all_digits(std::string_view s) {
  // Makes a lone sign fail too, since the parsers strip it first.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// The pointer refers into v and lasts only as long as v is unchanged. A member that is JSON null
// still gives a pointer.
const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> text_at(const json::Value& v, std::string_view key) {
  const auto* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  return num::parse_u64(s);
}

std::optional<std::int64_t> parse_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return std::nullopt;
  auto magnitude = num::parse_u64(s);
  if (!magnitude) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative side reaches one further: 9223372036854775808 is valid only with a minus, and
    // is answered directly because it can't be cast to int64 and then negated.
    if (*magnitude > max + 1) return std::nullopt;
    return *magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > max) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

std::optional<std::uint64_t> unsigned_at(const json::Value& v, std::string_view key) {
  auto t = text_at(v, key);
  return t ? parse_unsigned(*t) : std::nullopt;
}

std::optional<std::uint32_t> unsigned32_at(const json::Value& v, std::string_view key) {
  auto n = unsigned_at(v, key);
  // 4294967296 gives nothing here; the bare cast would turn it into 0.
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::optional<double> decimal_at(const json::Value& v, std::string_view key) {
  auto t = text_at(v, key);
  return t ? num::parse_f64(*t) : std::nullopt;
}

std::optional<std::int64_t> integer_at(const json::Value& v, std::string_view key) {
  const auto* m = member(v, key);
  if (!m) return std::nullopt;
  // Must come before the is_number_integer test, which is also true for unsigned numbers and would
  // let values above the int64 range through.
  if (m->is_number_unsigned()) {
    const auto u = m->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (m->is_number_integer()) return m->get<std::int64_t>();
  return std::nullopt;
}

std::string codec_label(const json::Value& stream) {
  if (auto long_name = text_at(stream, keys::codec_long_name)) return *long_name;
  return text_at(stream, keys::codec_name).value_or(std::string(texts::unknown));
}

bool is_attached_picture(const json::Value& stream) {
  const auto* d = member(stream, keys::disposition);
  if (!d) return false;
  auto flag = integer_at(*d, keys::attached_pic);
  return flag && *flag != 0;
}

// With cover art at 0, audio at 1 and video at 2 the answer is 2, an index into the whole array.
std::optional<std::size_t> video_stream_position(const json::Value& streams) {
  if (!streams.is_array()) return std::nullopt;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (text_at(streams[i], keys::codec_type) == keys::type_video && !is_attached_picture(streams[i])) return i;
  }
  return std::nullopt;
}

}  // namespace media
