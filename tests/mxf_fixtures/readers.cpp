/*
 * Outside media tools are run on a fixture here, and their exit status and text are handed back
 * for a test to judge. No state is shared between the calls, so they can be made in any order. A
 * tool's failure is returned as data, in `rc` and `err` or as a message in place of the digest.
 * `mediainfo_field` runs nothing: it searches the report text that `mediainfo_full` captured.
 */
#include "readers.h"

#include "support/support.h"

namespace fixture_check {

bool have(const std::filesystem::path& tool) {
  // With an `error_code` a path that cannot be examined yields false instead of an exception, so a
  // caller can skip its test.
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
  std::string hashes;
  // Stream "v" becomes the map "0:v:0", the first video stream of the first input. One line per
  // frame lets a caller count frames by newlines.
  for (const auto& f : support::decode_frames({"-i", file.string()}, {"0:" + stream + ":0"}))
    hashes += f.hash + "\n";
  return hashes;
}

std::string stream_md5(const std::filesystem::path& file, const std::string& stream) {
  std::string out, err;
  int rc = support::run({support::ffmpeg().string(), "-v", "error", "-nostdin", "-i", file.string(), "-map",
                         "0:" + stream + ":0", "-f", "md5", "-"},
                        &out, &err);
  return rc == 0 ? out : "ffmpeg failed: " + err;
}

ToolRun mediainfo_full(const std::filesystem::path& file) {
  ToolRun r;
  r.rc = support::run({mediainfo_path.string(), "--Full", file.string()}, &r.out, &r.err);
  return r;
}

GstRun gst_demux(const std::filesystem::path& file, const std::string& caps) {
  GstRun r;
  std::string out;
  // Both `-v` and `silent=false` are needed for the per-buffer messages to reach standard output,
  // where they are counted below.
  r.rc = support::run({gst_launch_path.string(), "-v", "filesrc", "location=" + file.string(), "!", "mxfdemux", "!",
                       caps, "!", "fakesink", "silent=false"},
                      &out, &r.err);
  // fakesink announces each buffer it receives as a "chain" message.
  for (auto at = out.find("chain"); at != std::string::npos; at = out.find("chain", at + 5)) ++r.buffers;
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
    // A line without " : " is taken as a heading, and a blank line closes the section. The match
    // is by prefix, so "Video" also opens "Video #1".
    if (line.find(" : ") == std::string::npos) {
      in_section = line.rfind(section, 0) == 0;
      continue;
    }
    if (!in_section) continue;
    auto colon = line.find(" : ");
    // The match starts at the last padding space before the colon, so the key still carries
    // padding to trim, and the value starts three characters on.
    std::string key = line.substr(0, colon);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (key == name) return line.substr(colon + 3);
  }
  return std::nullopt;
}

}  // namespace fixture_check
