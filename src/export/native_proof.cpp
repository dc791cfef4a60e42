/*
 * Compares a cut MXF part with its source, index first, then essence bytes. check_native_part
 * parses both layouts, lets index_matches compare the entries, and turns the source's entry
 * offsets into the byte range that same_bytes compares in lanes. The index check must come first,
 * because it also shows that the frame range lies inside the source's entries, which the later
 * lookups rely on. Differences come back as findings; a cancel or a read error during the byte
 * comparison is a failure.
 */
#include "export/native_proof.h"

#include "base/files.h"
#include "export/background.h"
#include "export/state.h"
#include "export/texts.h"
#include "mxf/layout.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace export_ {

namespace {

constexpr std::uint64_t chunk_bytes = 8 * 1024 * 1024;

using Finding = std::optional<std::string>;

Result<mxf::Layout> layout_of(const std::string& path) {
  auto file = files::open_for_reading(path);
  if (!file) return file.failure();
  return mxf::parse_layout(file->fd);
}

// The part's index entry k must be the source's entry first + k with its
// stream offset less the offset of the first frame.
bool index_matches(const mxf::Layout& source, const mxf::Layout& part, mxf::FrameRange frames) {
  // The caller has already turned away empty and reversed ranges, so this can't wrap, and
  // entries[frames.first] exists once the end is within the source's entries.
  const std::uint64_t n = frames.second - frames.first;
  if (part.entries.size() != n || frames.second > source.entries.size()) return false;
  const std::uint64_t base = mxf::stream_offset(source.entries[frames.first]);
  constexpr std::size_t offset_at = 3, offset_end = 11;
  for (std::uint64_t k = 0; k < n; ++k) {
    const std::string& want = source.entries[frames.first + k];
    const std::string& have = part.entries[k];
    if (have.size() < want.size() || have.compare(0, offset_at, want, 0, offset_at) != 0) return false;
    // Source offsets 1000 and 1400 must appear in a part that starts at the first of them as 0 and
    // 400.
    if (mxf::stream_offset(have) != mxf::stream_offset(want) - base) return false;
    // Compares to the end of both entries, so a part entry longer than the source's fails here.
    if (have.compare(offset_end, std::string::npos, want, offset_end, std::string::npos) != 0) return false;
  }
  return true;
}

// Byte for byte, in large reads; true when equal.
Result<bool> same_bytes_once(const std::string& a_path, std::uint64_t a_at, const std::string& b_path,
                             std::uint64_t b_at, std::uint64_t length, std::uint64_t chunk) {
  auto a = files::open_for_reading(a_path);
  if (!a) return a.failure();
  auto b = files::open_for_reading(b_path);
  if (!b) return b.failure();
  std::vector<std::uint8_t> x(static_cast<std::size_t>(std::min(length, chunk))), y(x.size());
  for (std::uint64_t done = 0; done < length;) {
    // Looked at before each chunk, so a cancel waits for at most one pair of reads in this lane.
    if (CANCEL.load()) return fail(std::string(texts::cancelled));
    const auto n = static_cast<std::size_t>(std::min(length - done, chunk));
    auto got_a = files::read_exact_at(a->fd, a_at + done, std::span(x.data(), n), texts::file_ends_early);
    if (!got_a) return got_a.failure();
    auto got_b = files::read_exact_at(b->fd, b_at + done, std::span(y.data(), n), texts::file_ends_early);
    if (!got_b) return got_b.failure();
    if (std::memcmp(x.data(), y.data(), n) != 0) return false;
    done += n;
  }
  return true;
}

// The same in lanes side by side (see comparison_lanes), taken in order:
// the outcome is the one a single pass would give.
Result<bool> same_bytes(const std::string& a_path, std::uint64_t a_at, const std::string& b_path, std::uint64_t b_at,
                        std::uint64_t length) {
  const std::size_t count = comparison_lanes(length);
  const std::uint64_t share = length / count;
  const std::function<Result<bool>(std::size_t)> lane = [&](std::size_t i) {
    const std::uint64_t from = share * i;
    // The last lane also takes the remainder of the division: 10 bytes in 3 lanes are split as
    // 0-3, 3-6 and 6-10.
    const std::uint64_t to = i + 1 == count ? length : from + share;
    // Dividing the chunk keeps the lanes' buffers together within 8 MiB for each of the two files,
    // however many lanes run.
    return same_bytes_once(a_path, a_at + from, b_path, b_at + from, to - from, chunk_bytes / count);
  };
  // The earliest lane that differs or fails decides: a difference in lane 0 wins over a read error
  // in lane 1, which a single pass would not have reached.
  for (auto& got : in_lanes(count, lane))
    if (!got || !*got) return got;
  return true;
}

}  // namespace

Result<std::optional<std::string>> check_native_part(const std::string& source, const std::string& part,
                                                     mxf::FrameRange frames) {
  auto src = layout_of(source);
  if (!src) return src.failure();
  auto out = layout_of(part);
  // An unreadable part layout is a finding, while an unreadable source is a failure. The order of
  // the tests matters: index_matches needs a parsed part and a range that isn't empty.
  if (!out || frames.first >= frames.second || !index_matches(*src, *out, frames))
    return Finding(std::string(texts::index_differs));
  const std::uint64_t copy_start = src->essence_start + mxf::stream_offset(src->entries[frames.first]);
  // The last frame has no entry after it, so its end is the essence's end. With essence at 5000
  // and offsets 0, 400 and 900, frames [1, 2) cover bytes 5400 to 5900.
  const std::uint64_t copy_end = frames.second < src->entries.size()
                                     ? src->essence_start + mxf::stream_offset(src->entries[frames.second])
                                     : src->essence_end;
  // The part's essence ends where the cut's own fill to its KAG begins;
  // a fill copied at the end of the range may end there already.
  const std::uint64_t length = copy_end - copy_start;
  // The first test discards a length that wrapped below zero. For 500 bytes from 2000, the footer
  // must lie at 2500 or later and the essence must end by 2500.
  if (copy_end < copy_start || out->essence_start + length > out->footer_offset ||
      out->essence_end > out->essence_start + length)
    return Finding(std::string(texts::packages_differ));
  auto same = same_bytes(part, out->essence_start, source, copy_start, length);
  if (!same) return same.failure();
  if (!*same) return Finding(std::string(texts::packages_differ));
  return Finding();
}

}  // namespace export_
