// Alterations of a written part, as a buggy muxer or a damaged disk would
// make them: named, so a stand-in ffmpeg can apply one after the real one
// wrote the part. Test-side readers only; nothing of src/.
#pragma once

#include "export/records.h"

#include <filesystem>
#include <string>
#include <vector>

namespace testing_export {

// QuickTime parts (index box last, as ffmpeg writes it):
//   video_timescale_x1.2   the picture track's media time scale times 1.2
//   sound_timescale_x1.02  the sound track's media time scale times 1.02
//   movie_lasts_twice      the movie header's length doubled
//   sound_track_lasts_twice  the sound track header's length doubled
//   ctts_swap              two neighbouring composition offsets of the picture swapped
//   stts_swap              two neighbouring frame durations of the picture swapped
//   moov_uuid_dropped      every "uuid" box inside the index box removed
//   brands_changed         the file type box's last compatible brand replaced
//   byte_flipped           one byte in the middle of the media data
//   sound_byte_flipped     one byte in the middle of the sound's middle packet
//   sound_blocks_swapped   two neighbouring sound packets of one size swapped
//   sound_starts_10ms_late an empty edit of 10 ms before the sound's
//   sound_skips_10ms       the sound's edit starts 10 ms later in its media
//   sound_a_frame_short    the sound's edit shows 40 ms less
// Camera-layout MXF parts:
//   mxf_essence_byte       a byte inside the second picture element
//   mxf_index_offset       the stream offset of the fourth index entry, one byte on
//   mxf_header_timecode    every StartTimecode of the header metadata, one frame on
//   mxf_system_timecode    the timecode of the first system item, one frame on
//   mxf_last_system_timecode  the same in the last system item
// An empty text on success, else why it could not be made.
std::string alter(const std::string& name, const std::filesystem::path& file);

// Exports [in, out) of `source` into `out_dir`, altering the part as its
// proof begins, so everything the proof reads sees the alteration.
// `problem`: why the alteration could not be made, empty when it was.
struct AlteredExport {
  export_::PartResult result;
  std::string problem;
};
AlteredExport export_altered(const std::filesystem::path& source, double in, double out,
                             const std::filesystem::path& out_dir, const std::string& alteration);

// Each alteration of a part of [in, out) of `source` fails the part, which
// is deleted, and the part's result holds the alteration's finding.
struct ExpectedFinding {
  const char* alteration;
  const char* finding;
};
void expect_altered_parts_fail(const std::filesystem::path& source, double in, double out,
                               const std::vector<ExpectedFinding>& cases);

}  // namespace testing_export
