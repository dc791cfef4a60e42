// QuickTime box trees: box headers listed straight from a file, and the
// index box "moov" held in memory as nodes that compare, edit and write
// back byte for byte.
#pragma once

#include "base/result.h"
#include "mov/keys.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mov {

// One box in memory. A container carries an empty payload and a children
// list (possibly empty); a leaf keeps its body opaque in `payload`; a raw
// node stands for fewer than eight trailing bytes that form no box.
struct Node {
  FourCC kind = keys::raw_kind;
  std::string payload;
  std::optional<std::vector<Node>> children;
  bool raw = false;
};
bool operator==(const Node& a, const Node& b);

// A box header found in a file; its body is [offset + header_len, offset + size).
struct Atom {
  std::uint64_t offset = 0;
  std::uint64_t header_len = 0;
  std::uint64_t size = 0;
  FourCC kind = keys::raw_kind;
};

// The first top-level "moov": its children and its byte range in the file.
struct Moov {
  std::vector<Node> children;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;
};

bool is_container(const FourCC& kind);

// A box list. Damage anywhere (a size below its header, a box past its
// parent, a short 64-bit size, nesting deeper than 32 levels) fails the
// whole parse with "Damaged box in the file index".
Result<std::vector<Node>> parse_nodes(std::string_view bytes);
// Appends the boxes; a body over 0xFFFFFFF7 bytes gets the 64-bit form.
void write_nodes(const std::vector<Node>& nodes, std::string& out);

// The box headers between two positions of an open file. A damaged header
// ends the list silently; a failed read is the system's message.
Result<std::vector<Atom>> children(int fd, std::uint64_t start, std::uint64_t end);

Result<Moov> read_moov(const std::string& path);
// True when "moov" holds every sample's place: the file has one and is not
// fragmented (no "mvex" in it, no "moof" at the top level).
Result<bool> indexed_in_moov(const std::string& path);
// Each whole top-level box (header and body) that a part carries over
// from its source: not ftyp, moov, mdat, free, skip, wide, nor a fragmented
// file's moof, mfra, sidx and ssix, and at most 1 MiB.
Result<std::vector<std::string>> extra_top_level(const std::string& path);

// The first top-level "ftyp" box of a file (brands and minor version),
// header and body; nothing when the file has none.
Result<std::optional<std::string>> file_type_box(const std::string& path);

// The constant sample size of a track ("mdia"/"minf"/"stbl"/"stsz"), or
// nothing when the track has a table of sizes or no such box.
std::optional<std::uint32_t> stsz_constant(const Node& trak);
// A track's handler ("mdia"/"hdlr"): "vide", "soun", "tmcd", "meta"...
std::optional<FourCC> handler_type(const Node& trak);
// The time scale of the movie ("mvhd") and of a track's media ("mdhd");
// nothing without the box or for a scale of 0.
std::optional<std::uint32_t> movie_timescale(const std::vector<Node>& moov);
std::optional<std::uint32_t> media_timescale(const Node& trak);
// The big-endian number in the first four bytes (the caller ensures four).
std::uint32_t be32(std::string_view bytes);

// Following a path: the first non-raw child of each type in turn; it
// breaks off (nothing) where a type is missing or a box has no children.
const Node* find_path(const Node& from, std::initializer_list<FourCC> path);
Node* find_path(Node& from, std::initializer_list<FourCC> path);
// The first child of a type, raw flag not looked at; nothing without one.
const Node* first_of(const std::vector<Node>& nodes, const FourCC& kind);
Node* first_of(std::vector<Node>& nodes, const FourCC& kind);

// A box type as text, invalid UTF-8 replaced.
std::string kind_text(const FourCC& kind);

}  // namespace mov
