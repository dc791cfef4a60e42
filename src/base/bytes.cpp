/*
 * Reads and writes big-endian integers over byte buffers in memory. A Reader moves forward through
 * bytes it doesn't own; a read that asks for more than is left gives zero or an empty result,
 * jumps to the end and sets overrun. Nothing here clears that flag, so a parser can do a run of
 * reads and check once at the end. The put functions append to a string, while the poke functions
 * overwrite bytes already there.
 */
#include "base/bytes.h"

namespace bytes {

// The reader only views the string, which must outlive it and not be resized meanwhile.
Reader make_reader(std::string_view s) {
  return Reader{std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()),
                0, false};
}

std::span<std::uint8_t> writable(std::string& s) {
  return {reinterpret_cast<std::uint8_t*>(s.data()), s.size()};
}

// Gives 0 instead of wrapping round if pos was ever set past the end.
std::size_t remaining(const Reader& r) { return r.pos < r.bytes.size() ? r.bytes.size() - r.pos : 0; }

bool at_end(const Reader& r) { return remaining(r) == 0; }

namespace {

// Reads n (<= 8) bytes big-endian; 0 and overrun when short.
std::uint64_t read_be(Reader& r, unsigned n) {
  // With three bytes left, a four-byte read consumes them all and returns 0.
  if (remaining(r) < n) {
    r.overrun = true;
    r.pos = r.bytes.size();
    return 0;
  }
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | r.bytes[r.pos + i];
  r.pos += n;
  return v;
}

void put_be(std::string& out, std::uint64_t v, unsigned n) {
  // Highest byte first: 0x1234 as two bytes appends 0x12, then 0x34.
  for (unsigned i = n; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The caller must make sure that at + n bytes fit in the span.
void poke_be(std::span<std::uint8_t> out, std::size_t at, std::uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) out[at + i] = static_cast<std::uint8_t>((v >> (8 * (n - 1 - i))) & 0xff);
}

}  // namespace

std::uint8_t read_u8(Reader& r) { return static_cast<std::uint8_t>(read_be(r, 1)); }
std::uint16_t read_u16be(Reader& r) { return static_cast<std::uint16_t>(read_be(r, 2)); }
std::uint32_t read_u24be(Reader& r) { return static_cast<std::uint32_t>(read_be(r, 3)); }
std::uint32_t read_u32be(Reader& r) { return static_cast<std::uint32_t>(read_be(r, 4)); }
std::uint64_t read_u64be(Reader& r) { return read_be(r, 8); }
std::int8_t read_i8(Reader& r) { return static_cast<std::int8_t>(read_u8(r)); }
std::int16_t read_i16be(Reader& r) { return static_cast<std::int16_t>(read_u16be(r)); }
std::int32_t read_i32be(Reader& r) { return static_cast<std::int32_t>(read_u32be(r)); }
std::int64_t read_i64be(Reader& r) { return static_cast<std::int64_t>(read_u64be(r)); }

std::span<const std::uint8_t> read_span(Reader& r, std::uint64_t n) {
  if (remaining(r) < n) {
    r.overrun = true;
    r.pos = r.bytes.size();
    return {};
  }
  auto s = r.bytes.subspan(r.pos, static_cast<std::size_t>(n));
  r.pos += static_cast<std::size_t>(n);
  return s;
}

// The new reader covers just the next n bytes, and r moves past them. An overrun inside it later
// doesn't mark r, so each must be checked.
Reader take(Reader& r, std::uint64_t n) {
  if (remaining(r) < n) {
    r.overrun = true;
    r.pos = r.bytes.size();
    return Reader{{}, 0, true};
  }
  return Reader{read_span(r, n), 0, false};
}

void skip(Reader& r, std::uint64_t n) { (void)read_span(r, n); }

void seek(Reader& r, std::uint64_t pos) {
  // Seeking exactly to the end is allowed, and leaves nothing to read.
  if (pos > r.bytes.size()) {
    r.overrun = true;
    r.pos = r.bytes.size();
    return;
  }
  r.pos = static_cast<std::size_t>(pos);
}

void put_u8(std::string& out, std::uint8_t v) { put_be(out, v, 1); }
void put_u16be(std::string& out, std::uint16_t v) { put_be(out, v, 2); }
void put_u32be(std::string& out, std::uint32_t v) { put_be(out, v, 4); }
void put_u64be(std::string& out, std::uint64_t v) { put_be(out, v, 8); }
void poke_u16be(std::span<std::uint8_t> out, std::size_t at, std::uint16_t v) { poke_be(out, at, v, 2); }
void poke_u32be(std::span<std::uint8_t> out, std::size_t at, std::uint32_t v) { poke_be(out, at, v, 4); }
void poke_u64be(std::span<std::uint8_t> out, std::size_t at, std::uint64_t v) { poke_be(out, at, v, 8); }

}  // namespace bytes
