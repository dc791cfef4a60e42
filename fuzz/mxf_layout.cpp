// The MXF camera-layout reader on any bytes: the layout, clean cut points
// for a few ranges and a native cut of the file. What a reader answers must
// agree with itself: a clean range lies inside the clip and covers the
// asked range; a cut that succeeds from a file whose frames are whole KLV
// items writes a file with the camera layout holding exactly the frames it
// counted. (A frame damaged inside is copied as it is: the reader only
// looks at the last one, so a part ending on it is no camera layout.)
#include "scratch.h"

#include "base/files.h"
#include "mxf/clean_range.h"
#include "mxf/cut.h"
#include "mxf/klv.h"
#include "mxf/layout.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The cut pads to the file's KAG, so a crafted KAG of up to 4 GiB makes it
// write that much fill: the harness leaves such files to the reader.
constexpr std::uint64_t largest_kag_cut = 1 << 20;

Result<mxf::Layout> layout_of(const std::string& path) {
  auto file = files::open_for_reading(path);
  if (!file) fuzzing::broken("the scratch file can't be opened");
  return mxf::parse_layout(file->fd);
}

void check_clean_range(const std::string& path, std::uint64_t n, std::uint64_t first, std::uint64_t end) {
  auto range = mxf::clean_range(path, first, end);
  if (!range) return;
  const std::uint64_t want_end = end == 0 ? 1 : std::min(end, n);
  const std::uint64_t want_first = std::min(first, want_end - 1);
  if (range->first > want_first || range->second < want_end || range->second > n || range->first >= range->second)
    fuzzing::broken("clean_range answered a range that doesn't cover the asked one inside the clip");
}

// Whether the items of every frame run exactly from its index position
// to the next frame's (the last one's to the end of the essence).
bool frames_are_whole(const std::string& path, const mxf::Layout& layout) {
  auto file = files::open_for_reading(path);
  if (!file) fuzzing::broken("the scratch file can't be opened");
  const auto& e = layout.entries;
  for (std::size_t i = 0; i < e.size(); ++i) {
    std::uint64_t at = layout.essence_start + mxf::stream_offset(e[i]);
    const std::uint64_t end = i + 1 < e.size() ? layout.essence_start + mxf::stream_offset(e[i + 1]) : layout.essence_end;
    if (at >= end) return false;
    while (at < end) {
      auto klv = mxf::read_klv(file->fd, at);
      if (!klv) return false;
      at = mxf::next_offset(*klv);
    }
    if (at != end) return false;
  }
  return true;
}

void check_cut(const std::string& path, const mxf::Layout& layout, std::uint64_t first, std::uint64_t end) {
  const std::string out_name = "part.mxf";
  fuzzing::remove_scratch(out_name);
  const std::string out = fuzzing::scratch_path(out_name);
  auto random = [] { return mxf::RandomBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}; };
  auto written = mxf::cut(path, out, first, end, [](double) {}, [] { return false; }, random);
  if (written && frames_are_whole(path, layout)) {
    const std::uint64_t n = layout.entries.size();
    if (*written != std::min(end, n) - first) fuzzing::broken("cut counted other frames than asked");
    auto part = layout_of(out);
    if (!part) fuzzing::broken("cut wrote a part without the camera layout: " + part.error());
    if (part->entries.size() != *written) fuzzing::broken("the part's index holds another number of frames");
  }
  fuzzing::remove_scratch(out_name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzing::write_scratch("clip.mxf", fuzzing::as_text(data, size));
  (void)mxf::supported(path);
  auto layout = layout_of(path);
  if (!layout) return 0;
  const std::uint64_t n = layout->entries.size();
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::pair<std::uint64_t, std::uint64_t> ranges[] = {
      {0, n}, {n / 2, n / 2 + 2}, {n - 1, n + 3}, {0, 0}, {n + 5, n + 9}, {max, max}};
  for (const auto& [first, end] : ranges) check_clean_range(path, n, first, end);
  if (layout->kag > largest_kag_cut) return 0;
  check_cut(path, *layout, 0, n);
  if (auto range = mxf::clean_range(path, n / 3, n / 3 + 2)) check_cut(path, *layout, range->first, range->second);
  return 0;
}
