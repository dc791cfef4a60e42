#include "readers.h"

#include "support/support.h"

namespace fixture_check {

bool have(const std::filesystem::path& tool) {
  std::error_code ec;
  return std::filesystem::exists(tool, ec);
}

ToolRun ffprobe_errors(const std::filesystem::path& file) {
  ToolRun r;
  r.rc = support::run({support::ffprobe().string(), "-v", "error", file.string()}, &r.out, &r.err);
  return r;
}

ToolRun ffprobe_counts(const std::filesystem::path& file) {
  ToolRun r;
  r.rc = support::run({support::ffprobe().string(), "-v", "error", "-count_frames", "-show_entries",
                       "stream=codec_type,nb_read_frames", "-of", "csv=p=0", file.string()},
                      &r.out, &r.err);
  return r;
}

std::string framemd5(const std::filesystem::path& file, const std::string& stream) {
  std::string out, err;
  int rc = support::run({support::ffmpeg().string(), "-v", "error", "-nostdin", "-i", file.string(), "-map",
                         "0:" + stream + ":0", "-f", "framemd5", "-"},
                        &out, &err);
  if (rc != 0) return "ffmpeg failed: " + err;
  // Keep the hash column only: the stream index and time stamps differ
  // between containers while the decoded frames must not.
  std::string hashes;
  std::size_t pos = 0;
  while (pos < out.size()) {
    auto nl = out.find('\n', pos);
    std::string line = out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? out.size() : nl + 1;
    if (line.empty() || line[0] == '#') continue;
    auto comma = line.rfind(',');
    hashes += line.substr(comma + 1) + "\n";
  }
  return hashes;
}

ToolRun mediainfo_full(const std::filesystem::path& file) {
  ToolRun r;
  r.rc = support::run({mediainfo_path.string(), "--Full", file.string()}, &r.out, &r.err);
  return r;
}

ToolRun gst_demux(const std::filesystem::path& file) {
  ToolRun r;
  r.rc = support::run({gst_launch_path.string(), "-q", "filesrc", "location=" + file.string(), "!", "mxfdemux",
                       "!", "fakesink"},
                      &r.out, &r.err);
  return r;
}

std::optional<std::string> mediainfo_field(const std::string& report, const std::string& section,
                                           const std::string& name) {
  bool in_section = false;
  std::size_t pos = 0;
  while (pos < report.size()) {
    auto nl = report.find('\n', pos);
    std::string line = report.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? report.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(" : ") == std::string::npos) {
      in_section = line.rfind(section, 0) == 0;
      continue;
    }
    if (!in_section) continue;
    auto colon = line.find(" : ");
    std::string key = line.substr(0, colon);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (key == name) return line.substr(colon + 3);
  }
  return std::nullopt;
}

std::uint64_t be(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}

std::optional<Item> read_item(const std::string& file, std::uint64_t offset) {
  if (offset + 17 > file.size() || file.compare(offset, 4, "\x06\x0E\x2B\x34") != 0) return std::nullopt;
  Item item;
  item.key = file.substr(offset, 16);
  item.offset = offset;
  unsigned first = static_cast<unsigned char>(file[offset + 16]);
  if (first < 0x80) {
    item.header = 17;
    item.length = first;
  } else {
    unsigned k = first - 0x80;
    if (k == 0 || k > 8 || offset + 17 + k > file.size()) return std::nullopt;
    item.header = 17 + k;
    item.length = be(file, offset + 17, static_cast<int>(k));
  }
  return item;
}

std::string value_of(const std::string& file, const Item& item) {
  return file.substr(item.offset + item.header, item.length);
}

std::vector<Item> items_between(const std::string& file, std::uint64_t from, std::uint64_t to) {
  std::vector<Item> items;
  for (std::uint64_t at = from; at < to;) {
    auto item = read_item(file, at);
    if (!item) break;
    items.push_back(*item);
    at = item->end();
  }
  return items;
}

std::map<std::uint16_t, std::string> local_set(const std::string& value) {
  std::map<std::uint16_t, std::string> items;
  for (std::size_t at = 0; at + 4 <= value.size();) {
    auto tag = static_cast<std::uint16_t>(be(value, at, 2));
    auto len = be(value, at + 2, 2);
    if (at + 4 + len > value.size()) break;
    items.emplace(tag, value.substr(at + 4, len));
    at += 4 + len;
  }
  return items;
}

bool is_fill(const Item& item) {
  return item.key.compare(0, 7, "\x06\x0E\x2B\x34\x01\x01\x01") == 0 &&
         item.key.compare(8, 8, std::string("\x03\x01\x02\x10\x01\x00\x00\x00", 8)) == 0;
}

}  // namespace fixture_check
