/*
 * Copies a run of frames from an MXF file into a new file without re-encoding them. cut parses the
 * layout, plan_cut turns the frame range into byte positions, and prepare_part builds everything
 * around the essence in memory; only then does create_output touch the destination and write_part
 * write it front to back. The rewritten metadata and index keep the source's exact sizes, so the
 * essence starts at the same offset as before. What follows the essence moves, so the footer
 * position is patched in the header partition, the footer and the random index pack.
 */
#include "mxf/cut.h"

#include "base/bytes.h"
#include "base/files.h"
#include "mxf/klv.h"
#include "mxf/layout.h"
#include "mxf/sony_ltc.h"
#include "mxf/texts.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

namespace mxf {

namespace {

constexpr std::size_t chunk_size = 8 * 1024 * 1024;
// Tags and lengths in a local set take two bytes each, so an item's value can't be longer than
// this.
constexpr std::uint64_t max_local_value = 0xFFFF;
// A package UID is 32 bytes; the second half, from byte 16, is the part renewed for each cut.
constexpr std::size_t umid_size = 32;
constexpr std::size_t umid_material_number = 16;

Failure fail_text(std::string_view text) { return fail(std::string(text)); }

Failure fail_with(std::string_view text, std::string_view detail) {
  // The text must contain "{}": without it find gives npos and replace throws.
  std::string out(text);
  out.replace(out.find("{}"), 2, detail);
  return fail(out);
}

std::uint64_t u64_saturated(unsigned __int128 v) {
  return v > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                       : static_cast<std::uint64_t>(v);
}

// ---- header metadata ---------------------------------------------------

struct MetadataItem {
  // Offsets count from the start of the metadata: the key's first byte, the first byte after the
  // length, and one past the value. They stay usable after an edit only if that edit keeps every
  // length.
  Ul key;
  std::size_t offset;
  std::size_t value_offset;
  std::size_t value_end;
};

// Splits the metadata into its KLV items, including fill. The loop needs 17 bytes, a key and at
// least one length byte; a shorter tail is left out without an error.
Result<std::vector<MetadataItem>> walk_metadata(std::string_view md) {
  std::vector<MetadataItem> items;
  auto bad = [] { return fail_text(texts::header_metadata_unreadable); };
  for (std::size_t at = 0; md.size() - at >= 17;) {
    if (md.substr(at, 4) != std::string_view("\x06\x0E\x2B\x34", 4)) return bad();
    auto r = bytes::make_reader(md.substr(at));
    bytes::skip(r, 16);
    const auto length = read_ber_length(r);
    if (!length) return bad();
    const std::size_t header = r.pos;
    // Compares with what remains instead of adding to the position, so a huge length can't
    // overflow the sum. It also keeps the position within the data, which the subtraction in the
    // loop condition relies on.
    if (*length > md.size() - at - header) return bad();
    const std::size_t value_end = at + header + static_cast<std::size_t>(*length);
    items.push_back({key_of(md.substr(at, 16)), at, at + header, value_end});
    at = value_end;
  }
  return items;
}

bool is_package_set(const Ul& key) {
  return matches(key, keys::material_package) || matches(key, keys::source_package);
}

// How far the start timecode moves for a part that begins at `first`:
// counted at the nominal rate (30 for 29.97), as the camera counts, so a
// 29.97 part's header timecode equals its first frame's own.
std::uint64_t start_offset(std::uint64_t rounded_base, std::uint64_t first, std::uint32_t num, std::uint32_t den) {
  // 25 stands in when the edit rate has a zero in it.
  std::uint64_t rate = 25;
  // Rounds to the nearest whole rate: 30000/1001 gives 61001 / 2002 = 30. The floor of 1 prevents
  // a division by zero below.
  if (num != 0 && den != 0) rate = std::max<std::uint64_t>((2 * std::uint64_t{num} + den) / (2 * std::uint64_t{den}), 1);
  // With a base of 30 and a rate of 60, a part starting at frame 120 moves the timecode by 120 ×
  // 30 / 60 = 60. The product is formed in 128 bits so that it can't overflow.
  return u64_saturated(static_cast<unsigned __int128>(first) * rounded_base / rate);
}

struct MetadataEdit {
  std::string md;                    // the copy being changed
  std::vector<std::string> old_uids; // package UIDs in set order
};

Result<MetadataEdit> patch_sets(std::string md, const std::vector<MetadataItem>& items, const Layout& layout,
                                std::uint64_t first, std::uint64_t n) {
  const std::uint64_t total = layout.entries.size();
  // Values are read from md and written to this copy, so a field already changed is not read back.
  // Each write has the size of the field it replaces, which keeps the offsets in items valid.
  MetadataEdit edit{md, {}};
  std::size_t durations_changed = 0;
  for (const auto& item : items) {
    if (is_fill(item.key) || matches(item.key, keys::primer_pack)) continue;
    const std::string_view value = std::string_view(md).substr(item.value_offset, item.value_end - item.value_offset);
    const auto locals = local_items(value);
    // A set without a rounded timecode base moves its start timecode by the plain frame number.
    std::uint64_t offset = first;
    // The base gets a pass of its own, since it may come after the start timecode within the set.
    for (const auto& l : locals) {
      if (l.tag == tags::rounded_timecode_base && l.length == 2) {
        offset = start_offset(be_u16(value.substr(l.value_offset, 2)), first,
                              layout.edit_rate_num, layout.edit_rate_den);
        break;
      }
    }
    for (const auto& l : locals) {
      const std::size_t at = item.value_offset + l.value_offset;
      const auto bytes = std::string_view(md).substr(at, l.length);
      // Only a duration equal to the whole clip's length is changed. With 500 frames in the
      // source, a field of 500 becomes n, while one of 480 describes something else and stays.
      if ((l.tag == tags::duration || l.tag == tags::container_duration) && l.length == 8 && be_u64(bytes) == total) {
        bytes::poke_u64be(bytes::writable(edit.md), at, n);
        ++durations_changed;
      } else if (l.tag == tags::start_timecode && l.length == 8) {
        bytes::poke_u64be(bytes::writable(edit.md), at, be_u64(bytes) + offset);
      } else if (l.tag == tags::package_uid && l.length == umid_size && is_package_set(item.key)) {
        // Merely collected here. renew_package_uids replaces them later throughout the metadata,
        // so that references from other sets follow.
        edit.old_uids.emplace_back(bytes);
      }
    }
  }
  // If no field held the clip's length, the part would still claim the source's, so the cut fails
  // instead.
  if (durations_changed == 0) return fail_text(texts::clip_length_not_found);
  return edit;
}

std::string hex_upper(std::string_view b) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : b) {
    // A plain char may be signed, and a byte of 0x80 or more would then give a negative index.
    const auto v = static_cast<std::uint8_t>(c);
    out.push_back(digits[v >> 4]);
    out.push_back(digits[v & 0x0F]);
  }
  return out;
}

// The search resumes behind each replacement, so text just put in is not matched again. The
// pattern must not be empty.
void replace_bytes(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Gives each package a new UID made of the old first 16 bytes followed by random ones, and swaps
// it in wherever the old one occurs. The length must stay at 32 bytes, because the item offsets
// are still used afterwards. The swaps are returned in upper-case hex for use on the XML text.
std::vector<UmidSwap> renew_package_uids(MetadataEdit& edit, const RandomSource& random) {
  std::vector<UmidSwap> swaps;
  for (const auto& old_uid : edit.old_uids) {
    const auto fresh = random();
    std::string new_uid = old_uid.substr(0, umid_material_number);
    new_uid.append(fresh.begin(), fresh.end());
    replace_bytes(edit.md, old_uid, new_uid);
    swaps.emplace_back(hex_upper(old_uid), hex_upper(new_uid));
  }
  return swaps;
}

// Where the camera XML sits: its bytes, the set and the local item holding it.
struct XmlPlace {
  std::size_t begin, end;
  // Points into the caller's vector of items, which must outlive this and not be resized.
  const MetadataItem* set;
  std::size_t item_value_begin, item_value_end;  // within the metadata
  std::uint16_t item_tag;
};

// Finds the closing tag, then the set that spans the whole XML, then the local item within that
// set that does. Each step that finds nothing returns its own reason, which ends up in the error
// message.
std::variant<XmlPlace, std::string_view> find_xml(const std::string& md, std::size_t xml_begin,
                                                  const std::vector<MetadataItem>& items) {
  constexpr std::string_view closing = "</NonRealTimeMeta>";
  const auto close = md.find(closing, xml_begin);
  if (close == std::string::npos) return texts::xml_reason::unknown;
  const std::size_t xml_end = close + closing.size();
  const auto set = std::find_if(items.begin(), items.end(), [&](const MetadataItem& i) {
    return i.offset < xml_begin && i.value_end >= xml_end;
  });
  if (set == items.end()) return texts::xml_reason::outside_metadata;
  const auto value = std::string_view(md).substr(set->value_offset, set->value_end - set->value_offset);
  for (const auto& l : local_items(value)) {
    const std::size_t begin = set->value_offset + l.value_offset;
    if (begin <= xml_begin && begin + l.length >= xml_end) return XmlPlace{xml_begin, xml_end, &*set, begin, begin + l.length, l.tag};
  }
  return texts::xml_reason::item_not_found;
}

// The holding set with its XML item rewritten for the part, in the fixed
// KLV form, or the reason it can't be.
std::variant<std::string, std::string_view> new_xml_set(std::string_view md, const XmlPlace& p, std::uint64_t first,
                                                        std::uint64_t n, const std::vector<UmidSwap>& swaps) {
  const std::string xml = rewrite_nrt_xml(md.substr(p.begin, p.end - p.begin), first, n, swaps);
  // Bytes of the item before and after the XML are carried over unchanged.
  const std::string item_value = std::string(md.substr(p.item_value_begin, p.begin - p.item_value_begin)) + xml +
                                 std::string(md.substr(p.end, p.item_value_end - p.end));
  if (item_value.size() > max_local_value) return texts::xml_reason::too_large;
  // Stops 4 bytes before the item's value, leaving out its old tag and length; both are written
  // anew below because the length may have changed.
  std::string set_value(md.substr(p.set->value_offset, p.item_value_begin - 4 - p.set->value_offset));
  bytes::put_u16be(set_value, p.item_tag);
  bytes::put_u16be(set_value, static_cast<std::uint16_t>(item_value.size()));
  set_value += item_value;
  set_value += md.substr(p.item_value_end, p.set->value_end - p.item_value_end);
  if (set_value.size() > max_short_value) return texts::xml_reason::too_large;
  return klv_bytes(p.set->key, set_value);
}

// The header metadata with the new XML set, the trailing fill taking up
// the change in size so the whole keeps its length.
std::variant<std::string, std::string_view> rewrite_xml(const std::string& md, const std::vector<MetadataItem>& items,
                                                        std::size_t xml_begin, std::uint64_t first, std::uint64_t n,
                                                        const std::vector<UmidSwap>& swaps) {
  auto found = find_xml(md, xml_begin, items);
  if (auto* reason = std::get_if<std::string_view>(&found)) return *reason;
  const auto& p = std::get<XmlPlace>(found);
  auto set = new_xml_set(md, p, first, n, swaps);
  if (auto* reason = std::get_if<std::string_view>(&set)) return *reason;
  const std::string& new_set = std::get<std::string>(set);

  const MetadataItem& last = items.back();
  // The fill must be the last item and lie behind the set, as it is what gives or takes the
  // difference in size.
  if (!is_fill(last.key) || last.offset < p.set->value_end) return texts::xml_reason::no_padding;
  const auto old_set_size = static_cast<std::int64_t>(p.set->value_end - p.set->offset);
  // If the set grows from 3000 to 3100 bytes and the fill spans 9000 to 10000, the fill now begins
  // at 9100 and has 900 bytes left. Signed arithmetic lets a set that outgrows the fill show up as
  // a negative size.
  const std::int64_t fill_at = static_cast<std::int64_t>(last.offset) + static_cast<std::int64_t>(new_set.size()) - old_set_size;
  const std::int64_t fill_size = static_cast<std::int64_t>(last.value_end) - fill_at;
  if (fill_size < 20) return texts::xml_reason::not_enough_padding;
  std::string out = md.substr(0, p.set->offset) + new_set + md.substr(p.set->value_end);
  // Drops the old fill, which the new set has shifted to exactly this position, before one of the
  // right size is added.
  out.resize(static_cast<std::size_t>(fill_at));
  out += fill_bytes(static_cast<std::uint64_t>(fill_size));
  // The new fill ends where the old one did, so any stray bytes that walk_metadata left out after
  // it show up here as a shorter result.
  if (out.size() != md.size()) return texts::xml_reason::size_mismatch;
  return out;
}

// The items are located once, on the original bytes, and used through all three edits; that works
// because the first two keep every length. UIDs are renewed before the XML is rewritten, since the
// XML needs the swaps.
Result<std::string> new_header_metadata(std::string md, const Layout& layout, std::uint64_t first, std::uint64_t n,
                                        const RandomSource& random) {
  auto items = walk_metadata(md);
  if (!items) return items.failure();
  auto edit = patch_sets(std::move(md), *items, layout, first, n);
  if (!edit) return edit.failure();
  const auto swaps = renew_package_uids(*edit, random);
  const auto xml_begin = edit->md.find("<?xml");
  if (xml_begin == std::string::npos) return std::move(edit->md);
  auto rewritten = rewrite_xml(edit->md, *items, xml_begin, first, n, swaps);
  // An XML that can't be updated fails the cut, so no part is written whose XML still describes
  // the source.
  if (auto* reason = std::get_if<std::string_view>(&rewritten)) return fail_with(texts::camera_xml_not_updated, *reason);
  return std::get<std::string>(std::move(rewritten));
}

// ---- index ---------------------------------------------------------------

void put_item(std::string& out, std::uint16_t tag, std::string_view value) {
  // The value must fit a two-byte length; index_segment checks this before calling.
  bytes::put_u16be(out, tag);
  bytes::put_u16be(out, static_cast<std::uint16_t>(value.size()));
  out += value;
}

// Writes the entry count and entry length, 4 bytes each, followed by c entries from s on. All but
// the stream offset of an entry is copied as it is.
std::string entry_array(const Layout& layout, std::uint64_t s, std::uint64_t c, std::uint64_t base) {
  std::string v;
  bytes::put_u32be(v, static_cast<std::uint32_t>(c));
  bytes::put_u32be(v, static_cast<std::uint32_t>(layout.entry_length));
  for (std::uint64_t i = s; i < s + c; ++i) {
    std::string e = layout.entries[i];
    // The stream offset follows three one-byte fields. It is made relative to the part's first
    // frame: with a base of 5000, 7500 becomes 2500. plan_cut has already checked that the offsets
    // don't run backwards, so this can't wrap.
    bytes::poke_u64be(bytes::writable(e), 3, stream_offset(e) - base);
    v += e;
  }
  return v;
}

Result<std::string> index_segment(const Layout& layout, std::uint64_t s, std::uint64_t c, std::uint64_t first,
                                  std::uint64_t base, const RandomSource& random) {
  const std::string& tmpl = layout.index_template.value;
  std::string value;
  // The source's own segment serves as the pattern: its items keep their order, four of them get
  // new values and the others are copied.
  for (const auto& l : local_items(tmpl)) {
    std::string item;
    switch (l.tag) {
      case tags::instance_uid: {
        const auto uid = random();
        item.assign(uid.begin(), uid.end());
        break;
      }
      case tags::index_entry_array: item = entry_array(layout, s, c, base); break;
      // Positions count from the part's first frame: in a cut from 1000, a segment starting at
      // source frame 1250 gets 250.
      case tags::index_start_position: bytes::put_u64be(item, s - first); break;
      case tags::index_duration: bytes::put_u64be(item, c); break;
      default: item = tmpl.substr(l.value_offset, l.length); break;
    }
    if (item.size() > max_local_value) return fail_text(texts::index_segment_too_large);
    put_item(value, l.tag, item);
  }
  return klv_bytes(layout.index_template.klv.key, value);
}

Result<std::string> new_index_area(const Layout& layout, std::uint64_t first, std::uint64_t end, std::uint64_t base,
                                   const RandomSource& random) {
  const std::uint64_t area = layout.index_end - layout.index_start;
  std::string out;
  // A cut of 600 frames with at most 250 per segment gives segments of 250, 250 and 100. The
  // maximum must be above zero for the loop to advance.
  for (std::uint64_t s = first; s < end; s += layout.max_entries_per_segment) {
    auto segment = index_segment(layout, s, std::min(end - s, layout.max_entries_per_segment), first, base, random);
    if (!segment) return segment.failure();
    out += *segment;
    // Leaves room for the smallest fill of 20 bytes, so segments that would fill the area exactly
    // are refused too.
    if (out.size() + 20 > area) return fail_text(texts::index_does_not_fit);
  }
  // Pads to the source's size, which keeps the essence at its old offset.
  out += fill_bytes(area - out.size());
  return out;
}

// ---- output ----------------------------------------------------------------

// Writes through one 8 MiB buffer; a chunk as large as the buffer goes
// straight to the file.
struct Output {
  // Borrowed, not owned. Nothing flushes on destruction, so flush must be called after the last
  // write.
  int fd;
  std::vector<char> buffer;

  Result<void> write_direct(std::string_view b) {
    while (!b.empty()) {
      // write may take fewer bytes than asked; the loop goes on with the rest and repeats a call
      // interrupted by a signal.
      ssize_t n = ::write(fd, b.data(), b.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(files::system_text(errno));
      }
      b.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
  }
  Result<void> flush() {
    auto r = write_direct(std::string_view(buffer.data(), buffer.size()));
    // Emptied even after a failed write, so the same bytes are not sent again.
    buffer.clear();
    return r;
  }
  Result<void> write(std::string_view b) {
    if (buffer.size() + b.size() > chunk_size) {
      if (auto r = flush(); !r) return r;
    }
    // Order is kept: anything buffered plus a chunk this large exceeds the limit, so the buffer
    // was flushed just above.
    if (b.size() >= chunk_size) return write_direct(b);
    buffer.insert(buffer.end(), b.begin(), b.end());
    return ok();
  }
  Result<void> write_zeros(std::uint64_t count) {
    // One block of at most 8 MiB is reused: 20 MiB of zeros go out as 8, 8 and 4.
    const std::string zeros(static_cast<std::size_t>(std::min<std::uint64_t>(count, chunk_size)), '\0');
    for (; count > 0; count -= std::min<std::uint64_t>(count, zeros.size())) {
      if (auto r = write(std::string_view(zeros).substr(0, std::min<std::uint64_t>(count, zeros.size()))); !r) return r;
    }
    return ok();
  }
};

Result<files::Handle> create_output(const std::string& path, int source) {
  // Never through a link: the caller reserved this name with an exclusive
  // create, so what is emptied here is the file reserved for the part. The
  // source itself is never emptied, whatever name reaches it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail_with(texts::could_not_create, files::system_text(errno));
  files::Handle out(fd);
  struct stat dst {}, src {};
  if (::fstat(fd, &dst) != 0 || ::fstat(source, &src) != 0) return fail_with(texts::could_not_create, files::system_text(errno));
  // Device and inode identify the file itself, so a hard link to the source is caught as well.
  // This is why the open above has no O_TRUNC: emptying has to wait for this check.
  if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return fail_with(texts::could_not_create, files::system_text(EEXIST));
  if (::ftruncate(fd, 0) != 0) return fail_with(texts::could_not_create, files::system_text(errno));
  return out;
}

// A step of an in-kernel copy: progress and cancel come once per step.
constexpr std::uint64_t kernel_step = 64 * 1024 * 1024;

void report(const Progress& progress, std::uint64_t remaining, std::uint64_t length) {
  // The maximum with 1 avoids dividing zero by zero for an empty range.
  if (progress) progress(1.0 - static_cast<double>(remaining) / static_cast<double>(std::max<std::uint64_t>(length, 1)));
}

// Copies in the kernel (a shared extent where the file system has them)
// as far as it can; the bytes left for the caller to read and write.
Result<std::uint64_t> copy_in_kernel(int from, Output& out, std::uint64_t& offset, std::uint64_t length,
                                     const Progress& progress, const CancelQuery& cancel) {
  // The kernel writes at the file's current position and knows nothing of the buffer, so bytes
  // still held there must go out first.
  if (auto r = out.flush(); !r) return r.failure();
  std::uint64_t remaining = length;
  while (remaining > 0) {
    if (cancel && cancel()) return fail_text(texts::cancelled);
    auto in = static_cast<loff_t>(offset);
    // The source position is passed explicitly and leaves that descriptor's own offset alone; the
    // null pointer makes the output use and advance its current position, where later writes
    // continue.
    const ssize_t n = ::copy_file_range(from, &in, out.fd, nullptr, static_cast<std::size_t>(std::min(remaining, kernel_step)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // another file system, no support: read and write the rest
    // Zero means the source ended before the range did.
    if (n == 0) return fail_text(texts::unexpected_end);
    offset += static_cast<std::uint64_t>(n);
    remaining -= static_cast<std::uint64_t>(n);
    report(progress, remaining, length);
  }
  return remaining;
}

Result<void> copy_range(int from, Output& out, std::uint64_t offset, std::uint64_t length, const Progress& progress,
                        const CancelQuery& cancel) {
  // Moves offset past what the kernel copied, so the loop below picks up from there even if the
  // kernel stopped halfway. Progress is still measured against the full length and doesn't jump
  // back.
  auto left = copy_in_kernel(from, out, offset, length, progress, cancel);
  if (!left) return left.failure();
  if (*left == 0) return ok();
  std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(*left, chunk_size)), '\0');
  for (std::uint64_t remaining = *left; remaining > 0;) {
    if (cancel && cancel()) return fail_text(texts::cancelled);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunk_size));
    auto got = files::read_exact_at(from, offset, bytes::writable(chunk).first(want), texts::unexpected_end);
    if (!got) return got;
    if (auto w = out.write(std::string_view(chunk.data(), want)); !w) return w;
    offset += want;
    remaining -= want;
    report(progress, remaining, length);
  }
  return ok();
}

// The fill before the footer: up to the next KAG boundary, at least the 20
// bytes the smallest fill takes (more KAGs when the KAG is tiny).
std::uint64_t gap_before_footer(std::uint64_t essence_end, std::uint64_t kag) {
  // With a KAG of 512, an end at 1000 leaves a gap of 24. An end at 1014 leaves 10, too small for
  // a fill, so it becomes 522. An end on a boundary needs none. The KAG must not be zero.
  std::uint64_t gap = (kag - essence_end % kag) % kag;
  while (gap > 0 && gap < 20) gap += kag;
  return gap;
}

struct Trailer {
  std::string footer;  // the footer partition pack item, patched
  std::uint64_t between_offset, between_length;  // source bytes up to the RIP
  std::string rip;
};

// Loads what follows the essence and moves its references to the new footer position. Patches
// overwrite 8-byte fields in place, so the lengths stay as they were.
Result<Trailer> read_trailer(int fd, const Layout& layout, std::uint64_t new_footer) {
  const auto& f = layout.footer_partition;
  auto footer = read_bytes(fd, f.offset, f.header_len + f.length);
  if (!footer) return footer.failure();
  // In a footer partition both fields hold the footer's own position.
  bytes::poke_u64be(bytes::writable(*footer), f.header_len + partition_field::this_partition, new_footer);
  bytes::poke_u64be(bytes::writable(*footer), f.header_len + partition_field::footer_partition, new_footer);
  const std::uint64_t after = next_offset(f);
  // Keeps the length of the bytes in between from wrapping below zero.
  if (after > layout.rip_offset) return fail_text(texts::no_footer);
  auto rip_klv = read_klv(fd, layout.rip_offset);
  if (!rip_klv) return rip_klv.failure();
  auto rip = read_bytes(fd, layout.rip_offset, layout.file_size - layout.rip_offset);
  if (!rip) return rip.failure();
  // An entry is a 4-byte stream ID and an 8-byte partition offset, and the pack ends with its own
  // 4-byte length. After a 20-byte header, a 48-byte pack has entries at 20 and 32; the length at
  // 44 is not taken for one.
  for (std::uint64_t at = rip_klv->header_len; at + 12 + 4 <= rip->size(); at += 12) {
    if (be_u64(std::string_view(*rip).substr(at + 4, 8)) == layout.footer_offset) {
      bytes::poke_u64be(bytes::writable(*rip), at + 4, new_footer);
    }
  }
  return Trailer{std::move(*footer), after, layout.rip_offset - after, std::move(*rip)};
}

struct Plan {
  // end is exclusive and n is end - first. base is the first frame's stream offset; copy_start and
  // copy_end are positions in the source file.
  std::uint64_t first, end, n, base, copy_start, copy_end;
};

Result<Plan> plan_cut(const Layout& layout, std::uint64_t first, std::uint64_t end_frame) {
  const std::uint64_t total = layout.entries.size();
  const std::uint64_t end = std::min(end_frame, total);
  if (first >= end) return fail_text(texts::nothing_to_cut);
  Plan p{first, end, end - first, stream_offset(layout.entries[first]), 0, 0};
  p.copy_start = layout.essence_start + p.base;
  // The last frame has no entry after it to mark its end, so the end of the essence is used
  // instead.
  p.copy_end = end < total ? layout.essence_start + stream_offset(layout.entries[end]) : layout.essence_end;
  // Stream offsets that run backwards or out of the file can't be copied
  // (nor lowered by base without wrapping).
  if (p.copy_start < layout.essence_start || p.copy_end < p.copy_start || p.copy_end > layout.file_size) {
    return fail_text(texts::unexpected_in_index);
  }
  // Checks neighbours over the whole range, which guarantees that no offset in it lies below base.
  for (std::uint64_t i = first + 1; i < end; ++i) {
    if (stream_offset(layout.entries[i]) < stream_offset(layout.entries[i - 1])) return fail_text(texts::unexpected_in_index);
  }
  return p;
}

// Everything of the part but its frames, ready before the output exists.
struct PartBytes {
  std::string head;      // with the new FooterPartition
  std::string metadata;  // same size as the source's
  std::string index;     // same size as the source's index area
  std::uint64_t gap = 0;
  Trailer trailer;
};

Result<PartBytes> prepare_part(int fd, const Layout& layout, const Plan& p, const RandomSource& random) {
  auto md = read_bytes(fd, layout.metadata_start, layout.index_start - layout.metadata_start);
  if (!md) return md.failure();
  auto metadata = new_header_metadata(std::move(*md), layout, p.first, p.n, random);
  if (!metadata) return metadata.failure();
  auto index = new_index_area(layout, p.first, p.end, p.base, random);
  if (!index) return index.failure();
  // Essence from 100000 with 50000 bytes copied ends at 150000; with a KAG of 512 the gap is 16 +
  // 512 = 528 and the footer goes to 150528.
  const std::uint64_t essence_end = layout.essence_start + (p.copy_end - p.copy_start);
  const std::uint64_t gap = gap_before_footer(essence_end, layout.kag);
  const std::uint64_t new_footer = essence_end + gap;
  std::string head = layout.head;
  bytes::poke_u64be(bytes::writable(head), layout.header_partition.header_len + partition_field::footer_partition, new_footer);
  auto trailer = read_trailer(fd, layout, new_footer);
  if (!trailer) return trailer.failure();
  return PartBytes{std::move(head), std::move(*metadata), std::move(*index), gap, std::move(*trailer)};
}

// Output can only append, so the blocks are written in file order. The gap must be exactly as
// planned, since the footer's position is already recorded in the head, the footer and the index
// pack.
Result<void> write_part(int source, Output& out, const Plan& p, const PartBytes& part, const Progress& progress,
                        const CancelQuery& cancel) {
  for (const std::string* block : {&part.head, &part.metadata, &part.index}) {
    if (auto r = out.write(*block); !r) return r;
  }
  if (auto r = copy_range(source, out, p.copy_start, p.copy_end - p.copy_start, progress, cancel); !r) return r;
  if (part.gap > 0) {
    // The fill's key and length cover the whole gap; its value follows as zeros.
    const std::string fill = fill_header(part.gap);
    if (auto r = out.write(fill); !r) return r;
    if (auto r = out.write_zeros(part.gap - fill.size()); !r) return r;
  }
  const Trailer& t = part.trailer;
  if (auto r = out.write(t.footer); !r) return r;
  // Without callbacks, so progress doesn't start over for this small remainder.
  if (auto r = copy_range(source, out, t.between_offset, t.between_length, nullptr, nullptr); !r) return r;
  if (auto r = out.write(t.rip); !r) return r;
  // Must come before fsync, which only reaches data already handed to the kernel.
  if (auto r = out.flush(); !r) return r;
  if (::fsync(out.fd) != 0) return fail(files::system_text(errno));
  return ok();
}

}  // namespace

RandomBytes random_bytes() {
  RandomBytes out{};
  if (::getrandom(out.data(), out.size(), 0) == static_cast<ssize_t>(out.size())) return out;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // The fallback is an xorshift generator seeded from the clock. A state of zero would stay zero
  // for good, hence the fixed seed for a clock value that isn't positive.
  std::uint64_t x = ns > 0 ? static_cast<std::uint64_t>(ns) : 42;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x & 0xFF);
  }
  return out;
}

Result<std::uint64_t> cut(const std::string& source, const std::string& destination, std::uint64_t first,
                          std::uint64_t end, const Progress& progress, const CancelQuery& cancel) {
  return cut(source, destination, first, end, progress, cancel, random_bytes);
}

// Returns the number of frames written, which is smaller than asked when end lies past the clip.
Result<std::uint64_t> cut(const std::string& source, const std::string& destination, std::uint64_t first,
                          std::uint64_t end, const Progress& progress, const CancelQuery& cancel,
                          const RandomSource& random) {
  auto file = files::open_for_reading(source);
  if (!file) return file.failure();
  const int fd = file->fd;
  auto layout = parse_layout(fd);
  if (!layout) return layout.failure();
  auto plan = plan_cut(*layout, first, end);
  if (!plan) return plan.failure();
  // Everything that can be refused because of the source's structure is settled here, before the
  // destination is opened and emptied.
  auto part = prepare_part(fd, *layout, *plan, random);
  if (!part) return part.failure();

  auto output = create_output(destination, fd);
  if (!output) return output.failure();
  // Shares the descriptor held by output, which must stay alive until the writing is done.
  Output out{output->fd, {}};
  out.buffer.reserve(chunk_size);
  auto written = write_part(fd, out, *plan, *part, progress, cancel);
  // After an error or a cancel, cut does not remove the partly written destination; that is left
  // to the caller.
  if (!written) return written.failure();
  return plan->n;
}

}  // namespace mxf
