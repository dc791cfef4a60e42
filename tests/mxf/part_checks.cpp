#include "part_checks.h"

#include "base/num.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace part_checks {

void expect_ffprobe_silent(const fs::path& file) {
  std::string out, err;
  const int rc = support::run({support::ffprobe().string(), "-v", "error", file.string()}, &out, &err);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out + err, "") << "ffprobe complains about " << file;
}

std::vector<std::string> frame_hashes(const fs::path& file, const std::string& kind) {
  std::string out, err;
  const int rc = support::run({support::ffmpeg().string(), "-v", "error", "-nostdin", "-i", file.string(), "-map",
                               "0:" + kind + ":0", "-f", "framemd5", "-"},
                              &out, &err);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(err, "") << "ffmpeg decoding " << file;
  std::vector<std::string> hashes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // stream, dts, pts, duration, size, hash: keep size and hash.
    std::size_t comma = 0;
    for (int i = 0; i < 4 && comma != std::string::npos; ++i) comma = line.find(',', comma + 1);
    if (comma != std::string::npos) hashes.push_back(line.substr(comma + 1));
  }
  return hashes;
}

MediaInfo mediainfo(const fs::path& file) {
  std::string out;
  EXPECT_EQ(support::run({"/usr/bin/mediainfo", "--Output=JSON", file.string()}, &out), 0);
  MediaInfo info;
  const auto doc = nlohmann::json::parse(out, nullptr, false);
  if (doc.is_discarded()) return info;
  for (const auto& t : doc["media"]["track"]) {
    const auto type = t.value("@type", "");
    if (type == "General") info.settings = t.value("Format_Settings", "");
    if (type == "Video" && t.contains("FrameCount")) info.video_frames = num::parse_u64(t["FrameCount"].get<std::string>());
    if (type == "Other" && t.value("Format", "") == "MXF TC" && info.mxf_timecode.empty()) {
      info.mxf_timecode = t.value("TimeCode_FirstFrame", "");
    }
    if (type == "Other" && t.value("Format", "") == "SMPTE TC") info.system_timecode = t.value("TimeCode_FirstFrame", "");
  }
  return info;
}

std::size_t gst_buffers(const fs::path& file) {
  std::string out;
  support::run({"/usr/bin/gst-launch-1.0", "-v", "filesrc", "location=" + file.string(), "!", "mxfdemux", "name=d",
                "d.", "!", "fakesink", "silent=false"},
               &out);
  std::size_t count = 0;
  for (std::size_t at = out.find("last-message = chain"); at != std::string::npos;
       at = out.find("last-message = chain", at + 1)) {
    ++count;
  }
  return count;
}

void expect_part_matches(const fs::path& source, const fs::path& part, std::uint64_t start, std::uint64_t end,
                         bool with_audio) {
  SCOPED_TRACE("part " + part.filename().string() + " of frames " + std::to_string(start) + ".." +
               std::to_string(end));
  const std::uint64_t n = end - start;
  expect_ffprobe_silent(part);
  for (const std::string kind : {"v", "a"}) {
    if (kind == "a" && !with_audio) continue;
    SCOPED_TRACE(kind);
    const auto whole = frame_hashes(source, kind);
    const auto cut = frame_hashes(part, kind);
    ASSERT_GE(whole.size(), end);
    const std::vector<std::string> want(whole.begin() + static_cast<std::ptrdiff_t>(start),
                                        whole.begin() + static_cast<std::ptrdiff_t>(end));
    EXPECT_EQ(cut, want);
  }
  const auto info = mediainfo(part);
  EXPECT_EQ(info.video_frames, n);
  EXPECT_EQ(info.settings, "Closed / Complete");
  EXPECT_FALSE(info.mxf_timecode.empty());
  EXPECT_EQ(info.mxf_timecode, info.system_timecode);
  EXPECT_EQ(gst_buffers(part), n);
}

}  // namespace part_checks
