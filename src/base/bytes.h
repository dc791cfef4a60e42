// One bounds-checked reader for every parser of file bytes.
//
// Reads past the end return 0 (or nothing) and set the sticky `overrun`
// flag, so a parser reads its fields in order and tests the flag once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bytes {

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
  bool overrun = false;  // sticky: set by the first read past the end
};

inline Reader make_reader(std::span<const std::uint8_t> b) { return Reader{b, 0, false}; }
Reader make_reader(std::string_view s);
// A string's bytes as a span to poke into or read a file into.
std::span<std::uint8_t> writable(std::string& s);

std::size_t remaining(const Reader& r);
bool at_end(const Reader& r);

std::uint8_t read_u8(Reader& r);
std::uint16_t read_u16be(Reader& r);
std::uint32_t read_u24be(Reader& r);
std::uint32_t read_u32be(Reader& r);
std::uint64_t read_u64be(Reader& r);
std::int16_t read_i16be(Reader& r);
std::int32_t read_i32be(Reader& r);
std::int64_t read_i64be(Reader& r);
std::int8_t read_i8(Reader& r);

// The next n bytes as a span; empty and overrun when fewer remain.
std::span<const std::uint8_t> read_span(Reader& r, std::uint64_t n);
// A child reader over exactly the next n bytes; r moves past them.
// When fewer remain, the child is empty and both readers are overrun.
Reader take(Reader& r, std::uint64_t n);
// Moves past n bytes (overrun when fewer remain).
void skip(Reader& r, std::uint64_t n);
// Moves to an absolute position inside the reader (overrun when beyond).
void seek(Reader& r, std::uint64_t pos);

// Big-endian writers for the code that builds structures.
void put_u8(std::string& out, std::uint8_t v);
void put_u16be(std::string& out, std::uint16_t v);
void put_u32be(std::string& out, std::uint32_t v);
void put_u64be(std::string& out, std::uint64_t v);
// Overwrite in place at `at` (the caller guarantees the room).
void poke_u16be(std::span<std::uint8_t> out, std::size_t at, std::uint16_t v);
void poke_u32be(std::span<std::uint8_t> out, std::size_t at, std::uint32_t v);
void poke_u64be(std::span<std::uint8_t> out, std::size_t at, std::uint64_t v);

}  // namespace bytes
