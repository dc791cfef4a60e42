/*
 * Gets big-endian integers from a payload string and pokes them back at byte offsets, with the
 * three readers sharing one template.
 */
#include "mov/fields.h"

#include "base/bytes.h"

#include <span>

namespace mov {

namespace {

template <class T, T (*read)(bytes::Reader&)>
std::optional<T> field_at(const std::string& payload, std::size_t at) {
  auto r = bytes::make_reader(payload);
  bytes::seek(r, at);
  const T v = read(r);
  // The reader flags a failed read instead of stopping, so v counts only after this test. A 32-bit
  // field at 6 in an 8-byte payload needs bytes 6 to 9 and gives nothing.
  if (r.overrun) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::uint16_t> u16_at(const std::string& p, std::size_t at) {
  return field_at<std::uint16_t, bytes::read_u16be>(p, at);
}
std::optional<std::uint32_t> u32_at(const std::string& p, std::size_t at) {
  return field_at<std::uint32_t, bytes::read_u32be>(p, at);
}
std::optional<std::uint64_t> u64_at(const std::string& p, std::size_t at) {
  return field_at<std::uint64_t, bytes::read_u64be>(p, at);
}

void set_u32(std::string& p, std::size_t at, std::uint32_t v) { bytes::poke_u32be(bytes::writable(p), at, v); }
void set_u64(std::string& p, std::size_t at, std::uint64_t v) { bytes::poke_u64be(bytes::writable(p), at, v); }

std::uint8_t version_of(const std::string& p) { return !p.empty() && p[0] == 1 ? 1 : 0; }

}  // namespace mov
