// Numbers to and from text without the C locale, and the saturating
// float-to-integer conversions every module uses.
//
// GTK switches LC_NUMERIC to the user's locale at start-up; printf's "%.6f"
// would then hand "0,300" to ffmpeg. Everything here goes through
// std::to_chars / std::from_chars, which never look at the locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace num {

// Fixed notation with exactly `decimals` digits after the point ("{:.6}").
// Non-finite values are written "nan", "inf" or "-inf".
std::string fixed(double v, int decimals);

// The shortest decimal text that reads back to the same double.
std::string shortest(double v);

// A whole text that reads as a float: optional sign, digits with an
// optional fraction, optional exponent. "N/A", "", "inf", "nan" and
// trailing characters give nothing.
std::optional<double> parse_f64(std::string_view s);
// A whole text of optional '-' and decimal digits that fits in 64 bits.
std::optional<std::int64_t> parse_i64(std::string_view s);
std::optional<std::uint64_t> parse_u64(std::string_view s);

// Saturating conversions: not-a-number becomes 0, out of range clamps.
std::int64_t saturate_i64(double v);
std::uint64_t saturate_u64(double v);
std::uint32_t saturate_u32(double v);
std::int32_t saturate_i32(double v);
// Rounds half away from zero, then saturates.
std::int64_t round_i64(double v);
std::uint64_t round_u64(double v);

}  // namespace num
