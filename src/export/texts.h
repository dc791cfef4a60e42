// Every text of the export engine that a user can see, in one place.
#pragma once

#include <string_view>

namespace export_::texts {

// Complaints of the strict job reader, in the wording of the JSON readers
// the page's bridge has always used.
inline constexpr std::string_view missing_field = "missing field `{}`";
inline constexpr std::string_view duplicate_field = "duplicate field `{}`";
inline constexpr std::string_view invalid_type = "invalid type: {}, expected {}";
inline constexpr std::string_view invalid_length = "invalid length {}, expected {}";
inline constexpr std::string_view fewer_elements = "fewer elements in array";
inline constexpr std::string_view struct_export_job = "struct ExportJob";
inline constexpr std::string_view struct_part_job = "struct PartJob";
inline constexpr std::string_view export_job_elements = "struct ExportJob with 3 elements";
inline constexpr std::string_view part_job_elements = "struct PartJob with 5 elements";
inline constexpr std::string_view expected_string = "a string";
inline constexpr std::string_view expected_f64 = "f64";
inline constexpr std::string_view expected_sequence = "a sequence";
inline constexpr std::string_view malformed_json = "the job is not valid JSON: {}";

// The pipeline.
inline constexpr std::string_view no_video_track = "No video track";
inline constexpr std::string_view could_not_create_folder = "Could not create the folder: {}";
inline constexpr std::string_view could_not_create_file = "Could not create the file: {}";
inline constexpr std::string_view would_replace_original =
    "The output would replace the original. Choose another folder.";
inline constexpr std::string_view nul_in_path =
    "The part's file name or a path contains a NUL character; no file can be named that way";

// Packet bytes.
inline constexpr std::string_view file_ends_early = "The file ends before the bytes of a packet";

// The stream copy.
inline constexpr std::string_view could_not_start_ffmpeg = "Could not start ffmpeg: {}";
inline constexpr std::string_view could_not_start_drain =
    "Could not start the thread that reads ffmpeg's messages: {}";
inline constexpr std::string_view cancelled = "Cancelled";

}  // namespace export_::texts
