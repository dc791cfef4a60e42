// The camera layout: header partition at 0 holding the header metadata,
// the frame index (variable-size entries) and every frame; a footer
// partition without metadata or index; a random index pack listing just
// these two. `parse_layout` checks a file for it and describes it.
#pragma once

#include "base/result.h"
#include "mxf/klv.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mxf {

// Index entry bytes: TemporalOffset (i8), KeyFrameOffset (i8), Flags,
// StreamOffset (u64, from `essence_start`), then slice offsets carried as is.
inline constexpr std::size_t index_entry_min_length = 11;
inline constexpr std::uint8_t random_access_flag = 0x80;

struct IndexTemplate {
  Klv klv;
  std::string value;
};

struct Layout {
  std::string head;                  // bytes [0, metadata_start)
  std::vector<std::string> entries;  // every index entry in file order
  IndexTemplate index_template;      // the first index table segment
  std::uint64_t kag = 1;
  Klv header_partition;
  std::uint64_t metadata_start = 0;
  std::uint64_t index_start = 0;
  std::uint64_t index_end = 0;
  std::uint64_t essence_start = 0;
  std::uint64_t essence_end = 0;
  Klv footer_partition;
  std::uint64_t footer_offset = 0;
  std::uint64_t rip_offset = 0;
  std::uint64_t file_size = 0;
  std::uint64_t entry_length = 0;
  std::uint64_t max_entries_per_segment = 1;
  std::uint32_t edit_rate_num = 0;
  std::uint32_t edit_rate_den = 1;
};

std::int8_t temporal_offset(const std::string& entry);
std::uint8_t entry_flags(const std::string& entry);
std::uint64_t stream_offset(const std::string& entry);

// Appends the entries of one index table segment (its value) to
// `layout.entries`, keeping entry_length, the largest entry count and the
// edit rate up to date.
Result<void> read_index_segment(std::string_view value, Layout& layout);

Result<Layout> parse_layout(int fd);
// Whether any partition of an MXF file holds an index table: without one
// a reader knows neither where a frame lies nor, with reordered pictures,
// when it is shown, and a seek is a guess. Partitions are followed from
// the footer back to the header; a file whose partitions can't be
// followed (not MXF, cut off, damaged) gives an error text.
Result<bool> has_index_table(const std::string& path);

// The clip's frame count when the file has the camera layout.
Result<std::uint64_t> supported(const std::string& path);

}  // namespace mxf
