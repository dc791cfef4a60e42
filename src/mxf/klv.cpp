/*
 * Reads and writes the key-length-value items an MXF file is made of. On the reading side, a key
 * and its length are decoded at a file offset into a Klv, whose offsets then locate the value and
 * the next item, and a set's value is split into its tagged local items. On the writing side,
 * items and fills are built as strings with big-endian lengths. The functions share no state, and
 * read failures come back as results or empty optionals.
 */
#include "mxf/klv.h"

#include "base/bytes.h"
#include "base/files.h"
#include "mxf/texts.h"

#include <algorithm>
#include <limits>

namespace mxf {

// Bit i of the mask decides whether byte i counts: 0xFF7F has bit 7 clear, so keys differing only
// in byte 7 still match.
bool matches(const Ul& key, const KeyPattern& pattern) {
  for (std::size_t i = 0; i < key.size(); ++i) {
    if ((pattern.compared >> i & 1) && key[i] != pattern.bytes[i]) return false;
  }
  return true;
}

std::uint64_t value_offset(const Klv& k) { return k.offset + k.header_len; }

std::uint64_t next_offset(const Klv& k) {
  const std::uint64_t v = value_offset(k);
  // Saturates instead of wrapping, so a huge length can't yield an offset that lies before this
  // item.
  if (k.length > std::numeric_limits<std::uint64_t>::max() - v) return std::numeric_limits<std::uint64_t>::max();
  return v + k.length;
}

// Replaces the first "{}" only; a text without one comes back unchanged.
std::string with_offset(std::string_view text, std::uint64_t offset) {
  std::string out(text);
  auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, std::to_string(offset));
  return out;
}

std::optional<std::uint64_t> read_ber_length(bytes::Reader& r) {
  const std::uint8_t first = bytes::read_u8(r);
  if (r.overrun) return std::nullopt;
  if (first < 0x80) return first;
  const std::size_t count = first - 0x80u;
  // 0x80 gives a count of zero, the indefinite form, which is refused like a count over 8 or one
  // past the buffer. For 83 01 00 00 the count is 3 and the length 65536.
  if (count == 0 || count > 8 || bytes::remaining(r) < count) return std::nullopt;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < count; ++i) length = length << 8 | bytes::read_u8(r);
  return length;
}

Result<Klv> read_klv(int fd, std::uint64_t offset) {
  // Key, length byte and up to 8 length bytes; an item near the end of the
  // file may leave fewer.
  std::array<std::uint8_t, 25> buf{};
  auto got = files::read_some_at(fd, offset, buf);
  if (!got) return got.failure();
  // 17 bytes are the least an item can have: the key and one length byte.
  if (*got < 17) return fail(std::string(texts::unexpected_end));
  if (!std::equal(keys::ul_prefix.begin(), keys::ul_prefix.end(), buf.begin())) {
    return fail(with_offset(texts::no_mxf_key, offset));
  }
  Klv k;
  std::copy_n(buf.begin(), 16, k.key.begin());
  k.offset = offset;
  auto r = bytes::make_reader(std::span<const std::uint8_t>(buf.data(), *got));
  bytes::skip(r, 16);
  auto length = read_ber_length(r);
  if (!length) return fail(with_offset(texts::bad_length, offset));
  k.length = *length;
  // The reader now stands just after the length, so this is 17 to 25 bytes.
  k.header_len = r.pos;
  return k;
}

Result<std::string> read_bytes(int fd, std::uint64_t offset, std::uint64_t length) {
  // Checked before the string is allocated, so a corrupt length fails here rather than reserving
  // that much memory.
  if (auto within = files::check_within_file(fd, offset, length, texts::unexpected_end); !within)
    return within.failure();
  std::string out(static_cast<std::size_t>(length), '\0');
  auto got = files::read_exact_at(fd, offset, bytes::writable(out), texts::unexpected_end);
  if (!got) return got.failure();
  return out;
}

std::vector<LocalItem> local_items(std::string_view set_value) {
  std::vector<LocalItem> items;
  auto r = bytes::make_reader(set_value);
  while (bytes::remaining(r) >= 4) {
    const auto tag = bytes::read_u16be(r);
    const auto length = bytes::read_u16be(r);
    if (bytes::remaining(r) < length) break;
    // The position is that of the item's value, counted from the start of the set: a first item
    // has 4, after its tag and length.
    items.push_back({r.pos, tag, length});
    bytes::skip(r, length);
  }
  return items;
}

bool is_fill(const Ul& key) { return matches(key, keys::fill); }

bool is_partition_pack(const Ul& key) {
  // The pattern leaves byte 13 out, and a primer pack agrees in bytes 8-12 with 0x05 there, so the
  // kind has to be tested separately.
  if (!matches(key, keys::partition_pack)) return false;
  const auto kind = key[keys::partition_kind_byte];
  return kind == keys::partition_header || kind == keys::partition_body || kind == keys::partition_footer;
}

std::uint16_t be_u16(std::string_view b) {
  auto r = bytes::make_reader(b);
  return bytes::read_u16be(r);
}

std::uint32_t be_u32(std::string_view b) {
  auto r = bytes::make_reader(b);
  return bytes::read_u32be(r);
}

std::uint64_t be_u64(std::string_view b) {
  auto r = bytes::make_reader(b);
  return bytes::read_u64be(r);
}

Ul key_of(std::string_view sixteen_bytes) {
  Ul k{};
  for (std::size_t i = 0; i < k.size() && i < sixteen_bytes.size(); ++i) k[i] = static_cast<std::uint8_t>(sixteen_bytes[i]);
  return k;
}

// The length takes three bytes after 0x83, so the value must be under 16 MiB.
std::string klv_bytes(const Ul& key, std::string_view value) {
  std::string out(key.begin(), key.end());
  bytes::put_u8(out, 0x83);
  bytes::put_u8(out, static_cast<std::uint8_t>(value.size() >> 16));
  bytes::put_u16be(out, static_cast<std::uint16_t>(value.size()));
  out.append(value);
  return out;
}

std::string fill_header(std::uint64_t total_size) {
  // The fixed 3-byte length form holds values under 16 MiB; a larger fill
  // (a huge KAG or index area) takes the 8-byte form, still of the exact size.
  std::string out(keys::fill_written.begin(), keys::fill_written.end());
  // The total includes 16 key bytes and 4 length bytes, so it must be at least 20: a total of 100
  // declares 80.
  if (total_size - 20 <= max_short_value) {
    bytes::put_u8(out, 0x83);
    bytes::put_u8(out, static_cast<std::uint8_t>((total_size - 20) >> 16));
    bytes::put_u16be(out, static_cast<std::uint16_t>(total_size - 20));
  } else {
    bytes::put_u8(out, 0x88);
    bytes::put_u64be(out, total_size - 25);
  }
  return out;
}

std::string fill_bytes(std::uint64_t total_size) {
  auto out = fill_header(total_size);
  out.resize(static_cast<std::size_t>(total_size), '\0');
  return out;
}

}  // namespace mxf
