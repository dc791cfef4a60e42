// Names the export engine shares with the page: event names, progress
// phases and the JSON keys of its records.
#pragma once

#include <string_view>

namespace export_::keys {

inline constexpr std::string_view progress_event = "export-progress";
inline constexpr std::string_view result_event = "export-result";

inline constexpr std::string_view phase_prepare = "prepare";
inline constexpr std::string_view phase_copy = "copy";
inline constexpr std::string_view phase_verify = "verify";
inline constexpr std::string_view phase_done = "done";

// ExportJob and PartJob keys, in the order of their array forms.
inline constexpr std::string_view parts = "parts";
inline constexpr std::string_view out_dir = "outDir";
inline constexpr std::string_view handles = "handles";
inline constexpr std::string_view id = "id";
inline constexpr std::string_view source = "source";
inline constexpr std::string_view in_point = "inPoint";
inline constexpr std::string_view out_point = "outPoint";
inline constexpr std::string_view name = "name";

// ffprobe JSON keys read by the pipeline.
inline constexpr std::string_view streams = "streams";
inline constexpr std::string_view format = "format";
inline constexpr std::string_view format_name = "format_name";
// ffprobe's names of the demuxers the proof reads some files with.
inline constexpr std::string_view transport_stream_format = "mpegts";
inline constexpr std::string_view quicktime_format = "mov,mp4,m4a,3gp,3g2,mj2";
inline constexpr std::string_view tags = "tags";
inline constexpr std::string_view codec_type = "codec_type";
inline constexpr std::string_view codec_name = "codec_name";
inline constexpr std::string_view codec_tag_string = "codec_tag_string";
inline constexpr std::string_view start_time = "start_time";
inline constexpr std::string_view duration = "duration";
inline constexpr std::string_view time_base = "time_base";
inline constexpr std::string_view major_brand = "major_brand";
inline constexpr std::string_view channels = "channels";
inline constexpr std::string_view bits_per_sample = "bits_per_sample";
inline constexpr std::string_view sample_rate = "sample_rate";

}  // namespace export_::keys
