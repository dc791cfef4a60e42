#include "mov/file_type.h"

#include "base/bytes.h"
#include "mov/fields.h"
#include "mov/file.h"
#include "mov/keys.h"
#include "mov/texts.h"

#include <algorithm>

namespace mov {

namespace {

// At most this much media data moves to make room for a longer head: a
// few chunks (ffmpeg writes chunks of about a megabyte, or a picture).
constexpr std::uint64_t max_moved = 256ull * 1024 * 1024;
constexpr std::uint64_t largest_32 = 0xFFFFFFFF;

Failure unknown_layout() { return fail(std::string(texts::head_layout_unknown)); }

bool is_padding(const FourCC& k) { return k == keys::free_ || k == keys::skip || k == keys::wide; }

// Where a part's boxes lie: its file type box, padding, then its one media
// box, its data from `data` to `end`.
struct Head {
  std::uint64_t file_type_size = 0;
  std::uint64_t media = 0;
  std::uint64_t data = 0;
  std::uint64_t end = 0;
};

Result<Head> read_head(int fd) {
  auto size = files::file_size(fd);
  if (!size) return size.failure();
  auto atoms = children(fd, 0, *size);
  if (!atoms) return atoms.failure();
  const auto& a = *atoms;
  if (a.empty() || a.front().kind != keys::ftyp) return unknown_layout();
  std::size_t i = 1;
  while (i < a.size() && is_padding(a[i].kind)) ++i;
  if (i == a.size() || a[i].kind != keys::mdat) return unknown_layout();
  return Head{a.front().size, a[i].offset, a[i].offset + a[i].header_len, a[i].offset + a[i].size};
}

std::string box_header(const FourCC& kind, std::uint64_t size, std::uint64_t header) {
  std::string out;
  bytes::put_u32be(out, header == 16 ? 1 : static_cast<std::uint32_t>(size));
  out += as_chars(kind);
  if (header == 16) bytes::put_u64be(out, size);
  return out;
}

// A track's chunk offsets: "stco" (32-bit) or "co64" (64-bit).
struct ChunkTable {
  Node* box = nullptr;
  std::vector<std::uint64_t> offsets;
};

Result<std::vector<ChunkTable>> chunk_tables(std::vector<Node>& moov) {
  std::vector<ChunkTable> tables;
  for (auto& trak : moov) {
    if (trak.raw || trak.kind != keys::trak) continue;
    Node* stbl = find_path(trak, {keys::mdia, keys::minf, keys::stbl});
    if (!stbl) continue;
    for (auto& box : *stbl->children) {
      if (box.raw || (box.kind != keys::stco && box.kind != keys::co64)) continue;
      const bool wide = box.kind == keys::co64;
      const auto count = u32_at(box.payload, 4);
      if (!count || box.payload.size() < 8 + std::uint64_t{*count} * (wide ? 8 : 4)) return fail(std::string(texts::damaged_box));
      ChunkTable t{&box, {}};
      for (std::uint32_t k = 0; k < *count; ++k)
        t.offsets.push_back(wide ? *u64_at(box.payload, 8 + 8 * std::size_t{k}) : *u32_at(box.payload, 8 + 4 * std::size_t{k}));
      tables.push_back(std::move(t));
    }
  }
  return tables;
}

// Writes a table's offsets back, as 64-bit ones where one no longer fits
// in 32 bits.
void write_offsets(ChunkTable& t) {
  const bool wide = t.box->kind == keys::co64 ||
                    std::any_of(t.offsets.begin(), t.offsets.end(), [](std::uint64_t o) { return o > largest_32; });
  std::string payload = t.box->payload.substr(0, 8);
  for (auto o : t.offsets) {
    if (wide) {
      bytes::put_u64be(payload, o);
    } else {
      bytes::put_u32be(payload, static_cast<std::uint32_t>(o));
    }
  }
  t.box->kind = wide ? keys::co64 : keys::stco;
  t.box->payload = std::move(payload);
}

// The end of the media data the head's growth takes: the first chunk that
// starts at or after `needed`, or the media box's end. Every chunk that
// starts before it ends before it too.
std::uint64_t first_chunk_from(const std::vector<ChunkTable>& tables, std::uint64_t needed, std::uint64_t end) {
  for (const auto& t : tables)
    for (auto o : t.offsets)
      if (o >= needed && o < end) end = o;
  return end;
}

}  // namespace

Result<NewHead> head_with_file_type(const std::string& part_path, const std::string& ftyp, std::vector<Node>& moov,
                                    std::uint64_t moov_offset) {
  auto f = files::open_for_reading(part_path);
  if (!f) return f.failure();
  auto head = read_head(f->fd);
  if (!head) return head.failure();
  const std::uint64_t length = ftyp.size();
  // Where the new box fits before the media box, the rest is padding.
  if (length == head->file_type_size) return NewHead{ftyp, {}};
  if (length + 8 <= head->media) {
    return NewHead{ftyp + box_header(keys::free_, head->media - length, 8) + std::string(head->media - length - 8, '\0'),
                   {}};
  }
  // Otherwise the media box starts right after it, and the chunks whose
  // bytes its header then covers move to the end of the media data.
  if (head->end != moov_offset) return unknown_layout();
  auto tables = chunk_tables(moov);
  if (!tables) return tables.failure();
  for (std::uint64_t header : {8u, 16u}) {
    const std::uint64_t data = length + header;
    const std::uint64_t moved_end = data > head->data ? first_chunk_from(*tables, data, head->end) : head->data;
    const std::uint64_t moved = moved_end - head->data;
    const std::uint64_t media_size = moov_offset + moved - length;
    if (header == 8 && media_size > largest_32) continue;
    if (data > moov_offset || moved > max_moved) return unknown_layout();
    auto bytes = read_at(f->fd, head->data, moved);
    if (!bytes) return bytes.failure();
    for (auto& t : *tables) {
      for (auto& o : t.offsets)
        if (o >= head->data && o < moved_end) o = moov_offset + (o - head->data);
      write_offsets(t);
    }
    return NewHead{ftyp + box_header(keys::mdat, media_size, header), std::move(*bytes)};
  }
  return unknown_layout();
}

}  // namespace mov
