// Every user-visible text of the QuickTime module, in the product's wording.
#pragma once

#include <string_view>

namespace mov::texts {

// chunk_tables returns this when a chunk offset box declares more entries than its payload holds:
// 3 entries in "stco" need 8 + 3 * 4 = 20 bytes.
inline constexpr std::string_view damaged_box = "Damaged box in the file index";
inline constexpr std::string_view no_moov = "No index box (moov) in the file";
// A limit rather than damage: keys::max_moov puts it at 512 MiB, so that a huge index is refused
// before memory is taken for it.
inline constexpr std::string_view moov_too_large = "The index box (moov) is too large to read";
inline constexpr std::string_view moov_past_end = "The index box (moov) runs past the end of the file";
// A read that met the end of the file before it had all its bytes.
inline constexpr std::string_view unexpected_end = "Unexpected end of file";

inline constexpr std::string_view timecode_out_of_range = "timecode out of range";

// The part's count fills the first placeholder and the original's the second, so a rewording must
// keep that order.
inline constexpr std::string_view track_count_differs = "The part has {} tracks, the original {}";
inline constexpr std::string_view track_kind_differs = "Track {} is of a different kind in the part";
// swap_camera_xml also fails with this when the metadata has no "ilst" box, or when no "data" box
// holds exactly the old XML.
inline constexpr std::string_view camera_xml_not_found = "The camera XML was not found in the camera's metadata";
inline constexpr std::string_view moov_not_at_end = "The part's index box is not at the end of the file";
// Also returned when the first box isn't "ftyp", when the media box doesn't end where the index
// starts, or when a longer head would move more than 256 MiB of media.
inline constexpr std::string_view head_layout_unknown =
    "The part's file type can't be set: its media data doesn't follow its file type box as written";

// Change list entries; {} is a track's handler text unless noted.
inline constexpr std::string_view sample_description = "{} sample description";
inline constexpr std::string_view sample_size = "{} sample size";
inline constexpr std::string_view handler = "{} handler";
inline constexpr std::string_view media_header = "{} media header";
inline constexpr std::string_view data_handler = "{} data handler";
inline constexpr std::string_view language = "{} language";
inline constexpr std::string_view sample_groups_removed = "{} sample groups removed";
inline constexpr std::string_view edit_list_removed = "{} edit list removed";
inline constexpr std::string_view aperture_sizes = "{} aperture sizes";
inline constexpr std::string_view track_user_data = "{} track user data";
inline constexpr std::string_view track_reference_removed = "{} added track reference removed";
inline constexpr std::string_view track_reference = "{} track reference";
inline constexpr std::string_view empty_track = "{} track kept without samples";
// Complete as it stands, like the next one: neither has a placeholder for a handler text.
inline constexpr std::string_view sound_end_trimmed = "sound end trimmed to the picture";
inline constexpr std::string_view timecode_end_trimmed = "timecode end trimmed to the picture";
inline constexpr std::string_view movie_box_removed = "{} removed";  // {}: "meta", "udta" or "uuid"
inline constexpr std::string_view box_order = "box order";
inline constexpr std::string_view top_level_boxes = "top-level boxes";
inline constexpr std::string_view top_level_box = "top-level box {}";  // {}: the box type
inline constexpr std::string_view file_type = "file type";  // brands or minor version

}  // namespace mov::texts
