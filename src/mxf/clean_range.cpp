/*
 * Turns a requested frame range into one that can be cut without re-encoding. clean_range clamps
 * the request to the clip and returns that at once when each frame stands alone. Otherwise
 * find_clean_start walks back to a frame whose H.264 data opens with an IDR slice, and extend_end
 * then moves the end out until the stored frames cover the shown ones. The start has to be settled
 * first, as extend_end treats it as fixed.
 */
#include "mxf/clean_range.h"

#include "base/files.h"
#include "mxf/texts.h"

#include <algorithm>

namespace mxf {

namespace {

// Bounds how much of a picture element is read; a slice that begins beyond this is not found.
constexpr std::uint64_t picture_read_limit = 1 << 20;
constexpr std::uint8_t nal_idr_slice = 5;
constexpr std::uint8_t nal_non_idr_slice = 1;

bool is_all_intra(const std::vector<std::string>& entries) {
  return std::all_of(entries.begin(), entries.end(), [](const std::string& e) {
    return temporal_offset(e) == 0 && (entry_flags(e) & random_access_flag) != 0;
  });
}

std::uint64_t frame_end(const Layout& layout, std::uint64_t i) {
  if (i + 1 < layout.entries.size()) return layout.essence_start + stream_offset(layout.entries[i + 1]);
  return layout.essence_end;
}

// Walks the frame's KLV items from its stream offset; the first picture element decides, and a
// frame without one gives no_slice.
Result<FrameVerdict> frame_verdict(int fd, const Layout& layout, std::uint64_t i) {
  const std::uint64_t end = frame_end(layout, i);
  for (std::uint64_t at = layout.essence_start + stream_offset(layout.entries[i]); at < end;) {
    auto klv = read_klv(fd, at);
    if (!klv) return klv.failure();
    if (matches(klv->key, keys::picture_element)) {
      auto bytes = read_bytes(fd, value_offset(*klv), std::min(klv->length, picture_read_limit));
      if (!bytes) return bytes.failure();
      return h264_verdict(*bytes);
    }
    at = next_offset(*klv);
  }
  return FrameVerdict::no_slice;
}

Result<std::uint64_t> find_clean_start(int fd, const Layout& layout, std::uint64_t first) {
  // Counts down through 0 without an unsigned wrap: first = 2 visits 2, 1, 0.
  for (std::uint64_t i = first + 1; i-- > 0;) {
    if ((entry_flags(layout.entries[i]) & random_access_flag) == 0) continue;
    auto verdict = frame_verdict(fd, layout, i);
    if (!verdict) return verdict.failure();
    if (*verdict == FrameVerdict::clean) return i;
    if (*verdict == FrameVerdict::no_slice) return fail(std::string(texts::not_h264));
  }
  return fail(std::string(texts::no_clean_start));
}

}  // namespace

FrameVerdict h264_verdict(std::string_view b) {
  for (std::size_t k = 0; k + 3 < b.size();) {
    if (b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1) {
      // The low five bits hold the NAL unit type: 0x65 gives 5, an IDR slice, and 0x41 gives 1.
      // Other types, such as parameter sets, are passed over.
      const auto type = static_cast<std::uint8_t>(b[k + 3]) & 0x1F;
      if (type == nal_idr_slice) return FrameVerdict::clean;
      if (type == nal_non_idr_slice) return FrameVerdict::not_clean;
      k += 3;
    } else {
      ++k;
    }
  }
  return FrameVerdict::no_slice;
}

std::optional<std::uint64_t> extend_end(const std::vector<std::string>& entries, std::uint64_t start,
                                        std::uint64_t end) {
  // One pass: each stored position a shown frame needs pulls the end out
  // to it, and the frames taken in are checked in turn.
  const auto n = static_cast<std::int64_t>(entries.size());
  auto e = static_cast<std::int64_t>(end);
  const auto s = static_cast<std::int64_t>(start);
  for (std::int64_t k = s; k < e; ++k) {
    // With offsets 0, 2, -1, -1 and the range [0, 2), frame 1 needs position 3, so the end becomes
    // 4; frames 2 and 3 need 1 and 2, and it stays there.
    const std::int64_t t = k + temporal_offset(entries[static_cast<std::size_t>(k)]);
    // The start can't move, so a frame stored before it rules out any end.
    if (t < s || t >= n) return std::nullopt;
    e = std::max(e, t + 1);
  }
  return static_cast<std::uint64_t>(e);
}

Result<FrameRange> clean_range(const std::string& path, std::uint64_t first, std::uint64_t end) {
  auto file = files::open_for_reading(path);
  if (!file) return file.failure();
  auto layout = parse_layout(file->fd);
  if (!layout) return layout.failure();
  const std::uint64_t n = layout->entries.size();
  // Keeps at least one frame: for a clip of 100, a request of 200 to 150 becomes 99 to 100.
  const std::uint64_t clamped_end = end == 0 ? 1 : std::min(end, n);
  const std::uint64_t clamped_first = std::min(first, clamped_end - 1);
  if (is_all_intra(layout->entries)) return FrameRange{clamped_first, clamped_end};
  auto start = find_clean_start(file->fd, *layout, clamped_first);
  if (!start) return start.failure();
  auto extended = extend_end(layout->entries, *start, std::max(clamped_end, *start + 1));
  if (!extended) return fail(std::string(texts::frames_not_matched));
  return FrameRange{*start, *extended};
}

}  // namespace mxf
