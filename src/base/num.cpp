/*
 * Converts numbers to and from text and clamps doubles into integer ranges. Parsing wraps
 * from_chars in checks that the whole text was used, and parse_f64 first tests the grammar with
 * is_decimal_number. The public integer functions are thin instances of the templates parse_int
 * and saturate, with rounding done before the clamp.
 */
#include "base/num.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace num {

namespace {

std::string non_finite(double v) {
  if (std::isnan(v)) return "nan";
  return v < 0 ? "-inf" : "inf";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts [+-]digits[.digits][(e|E)[+-]digits] with at least one digit in
// the mantissa; from_chars alone would also take "inf", "nan" and hex.
bool is_decimal_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Counts the digits on both sides of the point together, so "5." and ".5" pass while "." fails.
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// from_chars takes no leading '+', and a '-' for signed types alone, so "-1" gives nothing as
// std::uint64_t.
template <class Int>
std::optional<Int> parse_int(std::string_view s) {
  if (s.empty()) return std::nullopt;
  Int v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it cannot use: "12x" converts to 12 but leaves end
  // short of the text's end.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

template <class Int>
Int saturate(double v) {
  // Comparisons with NaN are false, so it would slip past both clamps into a cast that is
  // undefined for it.
  if (std::isnan(v)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  // 2^bits as a double is exact; anything at or above it saturates.
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max()) + 1.0;
  if (v <= lo) return std::numeric_limits<Int>::min();
  // For std::uint32_t hi is 4294967296, so 4294967295.9 still reaches the cast. For 64-bit types
  // the maximum itself already rounds up to the power of two.
  if (v >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

}  // namespace

std::string fixed(double v, int decimals) {
  if (!std::isfinite(v)) return non_finite(v);
  // The largest doubles have 309 digits before the point, so with a sign and the point up to 89
  // decimals fit.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (ec != std::errc{}) return non_finite(v);
  return std::string(buf, end);
}

std::string shortest(double v) {
  if (!std::isfinite(v)) return non_finite(v);
  // The shortest form of a double takes at most 24 characters, as in "-2.2250738585072014e-308".
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc{} ? std::string(buf, end) : non_finite(v);
}

std::optional<double> parse_f64(std::string_view s) {
  if (!is_decimal_number(s)) return std::nullopt;
  // The grammar allows a leading '+' but from_chars does not. The check above has also made sure
  // that s is not empty.
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Out of range still reads as a number: from_chars leaves v untouched,
  // so fall back to the signed infinity or zero it stands for.
  if (ec == std::errc::result_out_of_range) {
    const bool negative = s.front() == '-';
    const auto e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && s.substr(e + 1).starts_with('-');
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parse_i64(std::string_view s) { return parse_int<std::int64_t>(s); }
std::optional<std::uint64_t> parse_u64(std::string_view s) { return parse_int<std::uint64_t>(s); }

std::int64_t saturate_i64(double v) { return saturate<std::int64_t>(v); }
std::uint64_t saturate_u64(double v) { return saturate<std::uint64_t>(v); }
std::uint32_t saturate_u32(double v) { return saturate<std::uint32_t>(v); }
std::int32_t saturate_i32(double v) { return saturate<std::int32_t>(v); }
std::int64_t round_i64(double v) { return saturate_i64(std::round(v)); }
std::uint64_t round_u64(double v) { return saturate_u64(std::round(v)); }

}  // namespace num
