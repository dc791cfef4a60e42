// The reading rules for ffprobe's JSON description: a key that is missing
// or holds another JSON type counts as missing, and nothing in the
// description is ever an error.
#pragma once

#include "base/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace media {

// The member `key` of an object, or nullptr when v is no object or lacks it.
const json::Value* member(const json::Value& v, std::string_view key);

// The value when it is a JSON string.
std::optional<std::string> text_at(const json::Value& v, std::string_view key);
// A JSON string that reads, as a whole, as an optional "+" and at least
// one ASCII digit, within 64 (or 32) bits.
std::optional<std::uint64_t> unsigned_at(const json::Value& v, std::string_view key);
std::optional<std::uint32_t> unsigned32_at(const json::Value& v, std::string_view key);
// A JSON string that reads as a float (sign, digits, fraction, exponent;
// "N/A" and "" fail).
std::optional<double> decimal_at(const json::Value& v, std::string_view key);
// A JSON number written without fraction or exponent that fits int64.
std::optional<std::int64_t> integer_at(const json::Value& v, std::string_view key);

// "codec_long_name" (an empty text included), else "codec_name", else "?".
std::string codec_label(const json::Value& stream);

// The text rules on their own.
std::optional<std::uint64_t> parse_unsigned(std::string_view s);
std::optional<std::int64_t> parse_signed(std::string_view s);

// Cover art and thumbnails that ffprobe lists as video streams.
bool is_attached_picture(const json::Value& stream);
// The position of the clip's video stream: the first "video" stream that
// is not an attached picture.
std::optional<std::size_t> video_stream_position(const json::Value& streams);

}  // namespace media
