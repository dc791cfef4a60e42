// Alterations of a written part, as a buggy muxer or a damaged disk would
// make them: named, so a stand-in ffmpeg can apply one after the real one
// wrote the part. Test-side readers only; nothing of src/.
#pragma once

#include <filesystem>
#include <string>

namespace testing_export {

// QuickTime parts (index box last, as ffmpeg writes it):
//   video_timescale_x1.2   the picture track's media time scale times 1.2
//   sound_timescale_x1.02  the sound track's media time scale times 1.02
//   ctts_swap              two neighbouring composition offsets of the picture swapped
//   stts_swap              two neighbouring frame durations of the picture swapped
//   byte_flipped           one byte in the middle of the media data
// Camera-layout MXF parts:
//   mxf_essence_byte       a byte inside the second picture element
//   mxf_index_offset       the stream offset of the fourth index entry, one byte on
//   mxf_header_timecode    every StartTimecode of the header metadata, one frame on
//   mxf_system_timecode    the timecode of the first system item, one frame on
//   mxf_last_system_timecode  the same in the last system item
// An empty text on success, else why it could not be made.
std::string alter(const std::string& name, const std::filesystem::path& file);

}  // namespace testing_export
