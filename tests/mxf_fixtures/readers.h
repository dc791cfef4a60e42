// Readers that are not ours (ffprobe, ffmpeg, MediaInfo, GStreamer), and a
// plain KLV walker that checks the written layout byte by byte.
#pragma once

#include "fixtures/fx_reader.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fixture_check {

// --- outside readers ---
struct ToolRun {
  int rc = -1;
  std::string out;
  std::string err;
};
bool have(const std::filesystem::path& tool);
ToolRun ffprobe_errors(const std::filesystem::path& file);  // ffprobe -v error file
ToolRun ffprobe_counts(const std::filesystem::path& file);  // nb_read_frames per stream, csv
std::string framemd5(const std::filesystem::path& file, const std::string& stream);  // hash lines only
std::string stream_md5(const std::filesystem::path& file, const std::string& stream);  // decoded, whole stream
ToolRun mediainfo_full(const std::filesystem::path& file);
// gst-launch-1.0 -v filesrc ! mxfdemux ! <caps> ! fakesink silent=false:
// rc, stderr, and in `buffers` the number of buffers the sink received.
struct GstRun {
  int rc = -1;
  std::string err;
  long buffers = 0;
};
GstRun gst_demux(const std::filesystem::path& file, const std::string& caps);
inline const std::filesystem::path mediainfo_path = "/usr/bin/mediainfo";
inline const std::filesystem::path gst_launch_path = "/usr/bin/gst-launch-1.0";
// The value of the first "name : value" line of a MediaInfo section.
std::optional<std::string> mediainfo_field(const std::string& report, const std::string& section,
                                           const std::string& name);

// The KLV walker lives with the fixtures.
using fx::be;
using fx::is_fill;
using fx::items_between;
using fx::key_byte;
using fx::local_set;
using fx::read_item;
using fx::value_of;

}  // namespace fixture_check
