// Readers that are not ours (ffprobe, ffmpeg, MediaInfo, GStreamer), and a
// plain KLV walker that checks the written layout byte by byte.
#pragma once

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
ToolRun mediainfo_full(const std::filesystem::path& file);
ToolRun gst_demux(const std::filesystem::path& file);
inline const std::filesystem::path mediainfo_path = "/usr/bin/mediainfo";
inline const std::filesystem::path gst_launch_path = "/usr/bin/gst-launch-1.0";
// The value of the first "name : value" line of a MediaInfo section.
std::optional<std::string> mediainfo_field(const std::string& report, const std::string& section,
                                           const std::string& name);

// --- the KLV walker ---
struct Item {
  std::string key;  // 16 bytes
  std::uint64_t offset = 0;
  std::uint64_t header = 0;
  std::uint64_t length = 0;
  std::uint64_t end() const { return offset + header + length; }
};
std::optional<Item> read_item(const std::string& file, std::uint64_t offset);
std::string value_of(const std::string& file, const Item& item);
// Items from `from` while they begin before `to`.
std::vector<Item> items_between(const std::string& file, std::uint64_t from, std::uint64_t to);
// Local set items, first occurrence of each tag.
std::map<std::uint16_t, std::string> local_set(const std::string& value);
std::uint64_t be(const std::string& bytes, std::size_t at, int width);
bool is_fill(const Item& item);
// Key byte at index k.
inline unsigned key_byte(const Item& item, int k) { return static_cast<unsigned char>(item.key[k]); }

}  // namespace fixture_check
