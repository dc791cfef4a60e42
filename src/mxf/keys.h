// Every MXF key and local tag the module reads or writes, in one place.
#pragma once

#include <array>
#include <cstdint>

namespace mxf {

using Ul = std::array<std::uint8_t, 16>;

// A key with the bytes that are compared (bit i of `compared` for byte i).
struct KeyPattern {
  Ul bytes;
  std::uint16_t compared;
};

bool matches(const Ul& key, const KeyPattern& pattern);

namespace keys {

inline constexpr std::array<std::uint8_t, 4> ul_prefix = {0x06, 0x0E, 0x2B, 0x34};

// Bytes 0-6 and 8-15: byte 7 (registry version) differs between writers.
inline constexpr KeyPattern fill{{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x00, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00},
                                 0xFF7F};
inline constexpr Ul fill_written = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02,
                                    0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
// Bytes 0-6 and 8-12; byte 13 is the kind, 14-15 the status.
inline constexpr KeyPattern partition_pack{
    {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x00, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00}, 0x1F7F};
inline constexpr std::size_t partition_kind_byte = 13;
inline constexpr std::uint8_t partition_header = 0x02;
inline constexpr std::uint8_t partition_body = 0x03;
inline constexpr std::uint8_t partition_footer = 0x04;

inline constexpr KeyPattern primer_pack{
    {0x06, 0x0E, 0x2B, 0x34, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00, 0x00}, 0x3F0F};
inline constexpr KeyPattern index_segment{
    {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x00, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00}, 0x7F7F};
// Material package (byte 14 = 0x36) and source package (0x37) sets.
inline constexpr KeyPattern material_package{
    {0x06, 0x0E, 0x2B, 0x34, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x36, 0x00}, 0x7F0F};
inline constexpr KeyPattern source_package{
    {0x06, 0x0E, 0x2B, 0x34, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x37, 0x00}, 0x7F0F};
// A generic container picture item: bytes 13-15 (count, type, number) free.
inline constexpr KeyPattern picture_element{
    {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x00, 0x00, 0x00}, 0x1FFF};

}  // namespace keys

// Local tags (SMPTE 377-1 static tags).
namespace tags {
inline constexpr std::uint16_t instance_uid = 0x3C0A;
inline constexpr std::uint16_t edit_unit_byte_count = 0x3F05;
inline constexpr std::uint16_t index_entry_array = 0x3F0A;
inline constexpr std::uint16_t index_edit_rate = 0x3F0B;
inline constexpr std::uint16_t index_start_position = 0x3F0C;
inline constexpr std::uint16_t index_duration = 0x3F0D;
inline constexpr std::uint16_t duration = 0x0202;
inline constexpr std::uint16_t container_duration = 0x3002;
inline constexpr std::uint16_t start_timecode = 0x1501;
inline constexpr std::uint16_t rounded_timecode_base = 0x1502;
inline constexpr std::uint16_t package_uid = 0x4401;
}  // namespace tags

// Byte offsets inside a partition pack's value.
namespace partition_field {
inline constexpr std::size_t kag_size = 4;
inline constexpr std::size_t this_partition = 8;
inline constexpr std::size_t footer_partition = 24;
inline constexpr std::size_t header_byte_count = 32;
inline constexpr std::size_t index_byte_count = 40;
inline constexpr std::size_t body_offset = 52;
inline constexpr std::size_t body_sid = 60;
inline constexpr std::size_t header_min_size = 64;
inline constexpr std::size_t footer_min_size = 48;
}  // namespace partition_field

}  // namespace mxf
