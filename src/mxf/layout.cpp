/*
 * Checks that an open MXF file has one fixed shape and records where each piece lies. parse_layout
 * reads the header partition first, then the random index pack, the footer partition, the primer,
 * the index segments and the end of the last frame; the order counts, since later steps use
 * offsets and entries that earlier ones stored in Layout. A failed step ends the parse with its
 * own failure. has_index_table stands apart: it takes files of other shapes and looks just at
 * their partition packs.
 */
#include "mxf/layout.h"

#include "base/bytes.h"
#include "base/files.h"
#include "mxf/texts.h"

#include <algorithm>
#include <cerrno>
#include <limits>

namespace mxf {

namespace {

using partition_field::body_offset;
using partition_field::body_sid;
using partition_field::footer_partition;
using partition_field::header_byte_count;
using partition_field::index_byte_count;

Failure fail_text(std::string_view text) { return fail(std::string(text)); }

// Offsets here are sums of numbers read from the file. A wrapped sum would put the end of a range
// before its start, so the result stops at the largest 64-bit value instead.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool is_partition_of_kind(const Ul& key, std::uint8_t kind) {
  return matches(key, keys::partition_pack) && key[keys::partition_kind_byte] == kind;
}

std::uint64_t field_u64(const std::string& value, std::size_t at) { return be_u64(std::string_view(value).substr(at)); }

struct Partition {
  Klv klv;
  std::string value;
};

// A wrong key and a value shorter than min_size give the same not_found text, while read errors
// pass through unchanged. Callers read fixed fields from the value without further checks, so
// min_size has to cover the last field they use.
Result<Partition> read_partition(int fd, std::uint64_t offset, std::uint8_t kind, std::size_t min_size,
                                 std::string_view not_found) {
  auto klv = read_klv(fd, offset);
  if (!klv) return klv.failure();
  if (!is_partition_of_kind(klv->key, kind)) return fail_text(not_found);
  auto value = read_bytes(fd, value_offset(*klv), klv->length);
  if (!value) return value.failure();
  if (value->size() < min_size) return fail_text(not_found);
  return Partition{*klv, std::move(*value)};
}

// The last four bytes of the file hold the pack's whole size, key and length included, so its
// start is found by stepping back that far from the end.
Result<Klv> read_rip_header(int fd, std::uint64_t size) {
  if (size < 4) return fail(files::system_text(EINVAL));
  auto tail = read_bytes(fd, size - 4, 4);
  if (!tail) return tail.failure();
  const std::uint64_t overall = be_u32(*tail);
  // A larger number would make the subtraction below wrap to a huge offset.
  if (overall > size) return fail(files::system_text(EINVAL));
  auto rip = read_klv(fd, size - overall);
  if (!rip) return rip.failure();
  // The value takes 12 bytes per partition plus the 4-byte size: two partitions need 2 * 12 + 4 =
  // 28 bytes and three need 40, so 28 to 39 means exactly two.
  if (rip->length < 28 || rip->length > 39) return fail_text(texts::more_than_one_body);
  return *rip;
}

// Returns the position of the primer's own key. Fill items after the header pack are stepped over,
// and the first item that is not fill decides.
Result<std::uint64_t> find_primer(int fd, const Klv& header) {
  std::uint64_t at = next_offset(header);
  for (;;) {
    auto klv = read_klv(fd, at);
    if (!klv) return klv.failure();
    if (!is_fill(klv->key)) {
      if (!matches(klv->key, keys::primer_pack)) return fail_text(texts::no_primer);
      return at;
    }
    at = next_offset(*klv);
  }
}

// `array` begins at the entry count, and `room` is what the segment holds after the 8 bytes of
// count and length. It is not the item's own 16-bit length.
Result<void> gather_entries(Layout& layout, std::string_view array, std::uint64_t room) {
  auto r = bytes::make_reader(array);
  const std::uint64_t count = bytes::read_u32be(r);
  const std::uint64_t length = bytes::read_u32be(r);
  layout.entry_length = length;
  layout.max_entries_per_segment = std::max(layout.max_entries_per_segment, count);
  if (count == 0) return ok();
  // A damaged count or length must not reserve anything: both are checked
  // against the bytes the segment really holds first.
  if (length < index_entry_min_length) return fail_text(texts::empty_index);
  // Dividing avoids the overflow that count * length could have. With room for 110 bytes and
  // entries of 11, a count of 10 passes and 11 fails.
  if (count > room / length) return fail_text(texts::unexpected_in_index);
  layout.entries.reserve(layout.entries.size() + count);
  const auto from = array.substr(8);
  for (std::uint64_t i = 0; i < count; ++i) layout.entries.emplace_back(from.substr(i * length, length));
  return ok();
}

// Reads the items between index_start and index_end, where just index segments and fill are
// accepted. An empty range fails as having no index.
Result<void> walk_index(int fd, Layout& layout) {
  bool any_segment = false;
  layout.max_entries_per_segment = 0;
  for (std::uint64_t at = layout.index_start; at < layout.index_end;) {
    auto klv = read_klv(fd, at);
    if (!klv) return klv.failure();
    if (matches(klv->key, keys::index_segment)) {
      auto value = read_bytes(fd, value_offset(*klv), klv->length);
      if (!value) return value.failure();
      auto segment = read_index_segment(*value, layout);
      if (!segment) return segment;
      // The first segment is kept whole as the template. Its value can be moved away here because
      // read_index_segment has already copied the entries out of it.
      if (!any_segment) layout.index_template = {*klv, std::move(*value)};
      any_segment = true;
    } else if (!is_fill(klv->key)) {
      return fail_text(texts::unexpected_in_index);
    }
    at = next_offset(*klv);
  }
  if (!any_segment) return fail_text(texts::no_index);
  // find_essence_end takes the last entry and reads its stream offset, so it needs both a
  // non-empty list and entries of the minimum length.
  if (layout.entries.empty() || layout.entry_length < index_entry_min_length) return fail_text(texts::empty_index);
  layout.max_entries_per_segment = std::max<std::uint64_t>(layout.max_entries_per_segment, 1);
  return ok();
}

// Where the last frame's bytes end: a trailing fill before the footer is
// not part of the essence, a fill that ends earlier is.
Result<std::uint64_t> find_essence_end(int fd, const Layout& layout) {
  // The last entry gives the start of the last frame, so only the items from there on have to be
  // walked.
  const std::uint64_t last = add_saturating(layout.essence_start, stream_offset(layout.entries.back()));
  if (last >= layout.footer_offset) return layout.footer_offset;
  for (std::uint64_t at = last;;) {
    auto klv = read_klv(fd, at);
    if (!klv) return klv.failure();
    if (is_partition_pack(klv->key)) return at;
    const std::uint64_t end = next_offset(*klv);
    // With the footer at 1000, a fill from 900 to 1000 makes the essence end at 900, while a
    // picture item ending at 1000 makes it end at 1000.
    if (end >= layout.footer_offset) return is_fill(klv->key) ? at : layout.footer_offset;
    at = end;
  }
}

}  // namespace

// Items are taken in the order they are stored, so a start position counts only if it comes before
// the entry array; otherwise it is taken as 0.
Result<void> read_index_segment(std::string_view value, Layout& layout) {
  std::uint64_t start_position = 0;
  for (const auto& item : local_items(value)) {
    const auto bytes = value.substr(item.value_offset, item.length);
    switch (item.tag) {
      case tags::edit_unit_byte_count:
        if (item.length < 4) return fail_text(texts::unexpected_in_index);
        // A non-zero size means that all frames are equally long and are found by multiplication,
        // not through an entry for each.
        if (be_u32(bytes) != 0) return fail_text(texts::constant_size_index);
        break;
      case tags::index_start_position:
        if (item.length < 8) return fail_text(texts::unexpected_in_index);
        start_position = be_u64(bytes);
        break;
      case tags::index_entry_array: {
        if (item.length < 8) return fail_text(texts::unexpected_in_index);
        // Segments must join without gap or overlap: after 500 gathered entries the next one has
        // to start at 500.
        if (start_position != layout.entries.size()) return fail_text(texts::segments_out_of_order);
        auto gathered = gather_entries(layout, value.substr(item.value_offset), value.size() - item.value_offset - 8);
        if (!gathered) return gathered;
        break;
      }
      case tags::index_edit_rate:
        if (item.length == 8) {
          layout.edit_rate_num = be_u32(bytes);
          layout.edit_rate_den = be_u32(bytes.substr(4));
        }
        break;
      default:
        break;
    }
  }
  return ok();
}

// A non-zero index byte count in any pack answers true at once, so later packs are not read. The
// header is tested first, as it also supplies the link to the footer.
Result<bool> has_index_table(const std::string& path) {
  auto file = files::open_for_reading(path);
  if (!file) return file.failure();
  // Every partition from the footer back to the header, by each pack's
  // link to the one before it; a file without a footer has its header
  // alone to go by.
  constexpr std::size_t previous_partition = 16;
  constexpr std::size_t most_partitions = 1 << 16;
  std::uint64_t at = 0;
  auto header = read_klv(file->fd, 0);
  if (!header) return header.failure();
  if (!matches(header->key, keys::partition_pack)) return fail_text(texts::no_header_partition);
  auto value = read_bytes(file->fd, value_offset(*header), header->length);
  if (!value) return value.failure();
  if (value->size() < partition_field::header_min_size) return fail_text(texts::no_header_partition);
  if (field_u64(*value, index_byte_count) != 0) return true;
  at = field_u64(*value, footer_partition);
  // Offset 0 ends the walk because the header there was already tested. A footer link of 0
  // therefore gives false without a single step.
  for (std::size_t seen = 0; at != 0; ++seen) {
    auto klv = read_klv(file->fd, at);
    if (!klv) return klv.failure();
    if (!matches(klv->key, keys::partition_pack) || seen == most_partitions) return fail_text(texts::no_footer);
    auto pack = read_bytes(file->fd, value_offset(*klv), klv->length);
    if (!pack) return pack.failure();
    if (pack->size() < partition_field::footer_min_size) return fail_text(texts::no_footer);
    if (field_u64(*pack, index_byte_count) != 0) return true;
    const std::uint64_t previous = field_u64(*pack, previous_partition);
    // Each link must point further back, for example 9000, 4000, 0. This keeps a damaged chain
    // from going round in circles.
    if (previous >= at) return fail_text(texts::no_footer);
    at = previous;
  }
  return false;
}

std::int8_t temporal_offset(const std::string& entry) { return static_cast<std::int8_t>(entry[0]); }
std::uint8_t entry_flags(const std::string& entry) { return static_cast<std::uint8_t>(entry[2]); }
// Reads bytes 3 to 10, so the entry needs at least 11 bytes, which gather_entries makes sure of.
std::uint64_t stream_offset(const std::string& entry) { return be_u64(std::string_view(entry).substr(3)); }

Result<Layout> parse_layout(int fd) {
  auto size = files::file_size(fd);
  if (!size) return size.failure();
  Layout layout;
  layout.file_size = *size;

  auto header = read_partition(fd, 0, keys::partition_header, partition_field::header_min_size,
                               texts::no_header_partition);
  if (!header) return header.failure();
  const auto& hv = header->value;
  layout.footer_offset = field_u64(hv, footer_partition);
  // All frames and the index must belong to the header partition: a known footer, essence starting
  // at stream offset 0, a non-empty index and a non-zero body stream.
  if (layout.footer_offset == 0 || field_u64(hv, body_offset) != 0 || field_u64(hv, index_byte_count) == 0 ||
      be_u32(std::string_view(hv).substr(body_sid)) == 0) {
    return fail_text(texts::frames_not_in_header);
  }

  auto rip = read_rip_header(fd, *size);
  if (!rip) return rip.failure();
  layout.rip_offset = rip->offset;

  auto footer = read_partition(fd, layout.footer_offset, keys::partition_footer, partition_field::footer_min_size,
                               texts::no_footer);
  if (!footer) return footer.failure();
  if (field_u64(footer->value, header_byte_count) != 0 || field_u64(footer->value, index_byte_count) != 0) {
    return fail_text(texts::footer_not_empty);
  }
  layout.footer_partition = footer->klv;

  auto primer = find_primer(fd, header->klv);
  if (!primer) return primer.failure();
  layout.header_partition = header->klv;
  layout.metadata_start = *primer;
  // The header byte count runs from the primer's key, not from the end of the pack. With the
  // primer at 8192, 20000 metadata bytes and 4000 index bytes, the index starts at 28192 and the
  // essence at 32192.
  layout.index_start = add_saturating(layout.metadata_start, field_u64(hv, header_byte_count));
  layout.index_end = add_saturating(layout.index_start, field_u64(hv, index_byte_count));
  layout.essence_start = layout.index_end;

  auto index = walk_index(fd, layout);
  if (!index) return index.failure();
  auto essence_end = find_essence_end(fd, layout);
  if (!essence_end) return essence_end.failure();
  layout.essence_end = *essence_end;

  auto head = read_bytes(fd, 0, layout.metadata_start);
  if (!head) return head.failure();
  layout.head = std::move(*head);
  const std::uint64_t kag = be_u32(std::string_view(hv).substr(partition_field::kag_size));
  // A grid size of 0 is stored as 1, so that kag is at least 1 for whoever divides by it.
  layout.kag = kag == 0 ? 1 : kag;
  return layout;
}

// Runs the full check and counts index entries, one for each frame.
Result<std::uint64_t> supported(const std::string& path) {
  auto file = files::open_for_reading(path);
  if (!file) return file.failure();
  auto layout = parse_layout(file->fd);
  if (!layout) return layout.failure();
  return static_cast<std::uint64_t>(layout->entries.size());
}

}  // namespace mxf
