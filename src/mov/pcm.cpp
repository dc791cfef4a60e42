/*
 * Decides whether a source track's integer PCM, described by a version 1 sound description, and a
 * part's version 2 "lpcm" track hold the same sample layout. The source description is checked
 * first, because the comparison then reads its fields without testing that they exist. Rate,
 * channels, width, byte order and frame size must all agree, and the tracks' constant sample sizes
 * must fit the two ways of counting.
 */
#include "mov/box.h"
#include "mov/camera_rules.h"
#include "mov/fields.h"
#include "mov/keys.h"

#include <bit>
#include <string_view>

namespace mov {

namespace {

// Offsets in the stsd payload; the first entry starts at 8.
constexpr std::size_t format_at = 12;
constexpr std::size_t version_at = 24;

// Source: a version 1 sound description.
constexpr std::size_t v1_channels_at = 32;
constexpr std::size_t v1_compression_at = 36;
constexpr std::size_t v1_rate_at = 40;  // integer part of 16.16
constexpr std::size_t v1_samples_per_packet_at = 44;
constexpr std::size_t v1_bytes_per_packet_at = 48;
constexpr std::size_t v1_bytes_per_frame_at = 52;

// Part: a version 2 "lpcm" description.
constexpr std::size_t v2_always_fffe_at = 36;
constexpr std::size_t v2_rate_at = 48;  // 64-bit float
constexpr std::size_t v2_channels_at = 56;
constexpr std::size_t v2_bits_at = 64;
constexpr std::size_t v2_flags_at = 68;
constexpr std::size_t v2_bytes_per_packet_at = 72;
constexpr std::size_t v2_frames_per_packet_at = 76;

constexpr std::uint32_t flag_float = 1u << 0;
constexpr std::uint32_t flag_big_endian = 1u << 1;
constexpr std::uint32_t flag_signed = 1u << 2;

// Looks at the first entry alone; a payload too short to hold its format simply doesn't match.
bool has_format(const std::string& stsd, const FourCC& kind) {
  return stsd.size() >= format_at + 4 && std::string_view(stsd).substr(format_at, 4) == as_chars(kind);
}

// "twos" is big-endian and "sowt" little; for "in24" and "in32" the first
// "enda" atom decides (a non-zero value means little-endian), big without one.
bool is_big_endian_source(const std::string& stsd) {
  if (has_format(stsd, keys::format_twos)) return true;
  if (has_format(stsd, keys::format_sowt)) return false;
  const auto at = stsd.find(as_chars(keys::enda), 8);
  if (at == std::string::npos) return true;
  // The value follows the atom's four type bytes; one cut off by the payload's end counts as
  // big-endian, like a missing atom.
  auto value = u16_at(stsd, at + 4);
  return !value || *value == 0;
}

// A packet here is one channel's sample: 3 bytes per packet and 2 channels must give 6 bytes per
// frame.
bool is_integer_pcm_v1(const std::string& s) {
  return s.size() >= 60 &&
         (has_format(s, keys::format_in24) || has_format(s, keys::format_in32) ||
          has_format(s, keys::format_twos) || has_format(s, keys::format_sowt)) &&
         u16_at(s, version_at) == 1 && u16_at(s, v1_compression_at) != 0xFFFE &&
         u32_at(s, v1_samples_per_packet_at) == 1 && u32_at(s, v1_bytes_per_packet_at) != 0u &&
         u32_at(s, v1_bytes_per_frame_at) == *u32_at(s, v1_bytes_per_packet_at) * *u16_at(s, v1_channels_at);
}

// Call only after is_integer_pcm_v1 accepted `src`, since its fields are dereferenced unchecked.
// With 3 bytes per packet the part must say 24 bits, and a source rate of 48000 must equal the
// part's 48000.0 exactly.
bool is_lpcm_v2_like(const std::string& part, const std::string& src) {
  const std::uint32_t bpp = *u32_at(src, v1_bytes_per_packet_at);
  const auto rate = u64_at(part, v2_rate_at);
  const auto flags = u32_at(part, v2_flags_at);
  if (part.size() < 80 || !has_format(part, keys::format_lpcm) || !rate || !flags) return false;
  const bool big = is_big_endian_source(src);
  return u16_at(part, version_at) == 2 && u16_at(part, v2_always_fffe_at) == 0xFFFE &&
         std::bit_cast<double>(*rate) == static_cast<double>(*u16_at(src, v1_rate_at)) &&
         u32_at(part, v2_channels_at) == std::uint32_t{*u16_at(src, v1_channels_at)} &&
         u32_at(part, v2_bits_at) == bpp * 8 && (*flags & flag_float) == 0 && (*flags & flag_signed) != 0 &&
         ((*flags & flag_big_endian) != 0) == big &&
         part.compare(v2_bytes_per_packet_at, 4, src, v1_bytes_per_frame_at, 4) == 0 &&
         u32_at(part, v2_frames_per_packet_at) == 1u;
}

}  // namespace

bool is_pcm_equivalent(const Node& source_trak, const Node& part_trak, const std::string& src,
                       const std::string& part) {
  if (!is_integer_pcm_v1(src) || !is_lpcm_v2_like(part, src)) return false;
  // The source's table gives each sample size 1, while the part's gives a whole frame, such as 6
  // bytes for 24-bit stereo.
  return stsz_constant(source_trak) == 1u && stsz_constant(part_trak) == u32_at(src, v1_bytes_per_frame_at);
}

}  // namespace mov
