// KLV items (SMPTE 336) read from an open file, local sets, and the two
// writers the cutter needs (an item in the fixed 4-byte length form and a
// fill item of an exact size).
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "mxf/keys.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mxf {

struct Klv {
  Ul key{};
  std::uint64_t offset = 0;      // file position of the key's first byte
  std::uint64_t header_len = 0;  // key plus length field
  std::uint64_t length = 0;      // value length
};

std::uint64_t value_offset(const Klv& k);
// Where the next item begins (saturates instead of wrapping).
std::uint64_t next_offset(const Klv& k);

// The BER length (SMPTE 336) at the reader's position: one byte below
// 0x80, else 0x80 plus the count (1 to 8) of big-endian length bytes that
// follow. Nothing for 0x80 itself, more than 8 bytes, or too few bytes.
std::optional<std::uint64_t> read_ber_length(bytes::Reader& r);

Result<Klv> read_klv(int fd, std::uint64_t offset);
// Exactly `length` bytes at `offset`. A range past the end of the file
// fails before anything is reserved for it.
Result<std::string> read_bytes(int fd, std::uint64_t offset, std::uint64_t length);

struct LocalItem {
  std::size_t value_offset;  // within the set's value
  std::uint16_t tag;
  std::uint16_t length;
};
std::vector<LocalItem> local_items(std::string_view set_value);

bool is_fill(const Ul& key);
bool is_partition_pack(const Ul& key);
std::uint16_t be_u16(std::string_view b);
std::uint32_t be_u32(std::string_view b);
std::uint64_t be_u64(std::string_view b);
Ul key_of(std::string_view sixteen_bytes);

std::string klv_bytes(const Ul& key, std::string_view value);
// A fill item of exactly `total_size` bytes (at least 20), and its header
// alone for writers that stream the zeros.
std::string fill_bytes(std::uint64_t total_size);
std::string fill_header(std::uint64_t total_size);
inline constexpr std::uint64_t max_short_value = 0xFFFFFF;  // largest value of the written form

std::string with_offset(std::string_view text, std::uint64_t offset);

}  // namespace mxf
