/*
 * Checks a cut part by running outside programs on it and comparing what they report with the
 * source. expect_part_matches drives the other helpers: it wants silence from ffprobe, compares
 * per-frame hashes of source and part, then checks mediainfo's fields and the GStreamer buffer
 * count. Mismatches are recorded as gtest failures rather than returned, so the helpers belong
 * inside a running test.
 */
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

std::vector<std::vector<std::string>> frame_hashes(const fs::path& file, bool with_audio) {
  std::vector<std::string> maps = {"0:v:0"};
  if (with_audio) maps.push_back("0:a:0");
  std::string err;
  const auto frames = support::decode_frames({"-i", file.string()}, maps, &err);
  EXPECT_EQ(err, "") << "ffmpeg decoding " << file;
  // Size and hash per stream: [0] video, [1] audio.
  std::vector<std::vector<std::string>> hashes(maps.size());
  // One list per mapped stream exists already, so a stream without frames stays an empty list, and
  // index 1 is there only with audio.
  for (const auto& f : frames)
    if (f.stream < hashes.size()) hashes[f.stream].push_back(f.size + "," + f.hash);
  return hashes;
}

MediaInfo mediainfo(const fs::path& file) {
  std::string out;
  EXPECT_EQ(support::run({"/usr/bin/mediainfo", "--Output=JSON", file.string()}, &out), 0);
  MediaInfo info;
  const auto doc = nlohmann::json::parse(out, nullptr, false);
  // With exceptions off, unparsable output gives a discarded value; the empty MediaInfo then fails
  // the caller's comparisons.
  if (doc.is_discarded()) return info;
  for (const auto& t : doc["media"]["track"]) {
    const auto type = t.value("@type", "");
    if (type == "General") info.settings = t.value("Format_Settings", "");
    if (type == "Video" && t.contains("FrameCount")) info.video_frames = num::parse_u64(t["FrameCount"].get<std::string>());
    if (type == "Other" && t.value("Format", "") == "MXF TC" && info.mxf_timecode.empty()) {
      info.mxf_timecode = t.value("TimeCode_FirstFrame", "");
    }
  }
  return info;
}

std::size_t gst_buffers(const fs::path& file) {
  std::string out;
  support::run({"/usr/bin/gst-launch-1.0", "-v", "filesrc", "location=" + file.string(), "!", "mxfdemux", "name=d",
                "d.", "!", "fakesink", "silent=false"},
               &out);
  std::size_t count = 0;
  // The sink's last-message is printed for each buffer it takes, so the number of chain messages
  // is the number of buffers.
  for (std::size_t at = out.find("last-message = chain"); at != std::string::npos;
       at = out.find("last-message = chain", at + 1)) {
    ++count;
  }
  return count;
}

std::string timecode_label(std::uint64_t count, std::uint32_t rate, bool drop_frame) {
  if (drop_frame) {
    // Two labels (four at 60) skipped each minute except every tenth.
    const std::uint64_t drop = rate / 15;
    const std::uint64_t per_10 = rate * 600 - 9 * drop;
    const std::uint64_t per_minute = rate * 60 - drop;
    const std::uint64_t tens = count / per_10, rest = count % per_10;
    // At 30, minute 0 of each ten has 1800 counts and the others 1798; taking drop off first evens
    // them out. Count 1800 gives (1800 - 2) / 1798 = 1, adds 2 and reads 00:01:00;02, while 1799
    // adds nothing. The rest > drop test keeps the unsigned subtraction from wrapping.
    count += 9 * drop * tens + (rest > drop ? drop * ((rest - drop) / per_minute) : 0);
  }
  auto two = [](std::uint64_t v) { return std::string{char('0' + v / 10 % 10), char('0' + v % 10)}; };
  const std::uint64_t s = count / rate;
  return two(s / 3600 % 24) + ":" + two(s / 60 % 60) + ":" + two(s % 60) + (drop_frame ? ";" : ":") + two(count % rate);
}

void expect_part_matches(const fs::path& source, const fs::path& part, std::uint64_t start, std::uint64_t end,
                         bool with_audio, const std::string& first_timecode) {
  SCOPED_TRACE("part " + part.filename().string() + " of frames " + std::to_string(start) + ".." +
               std::to_string(end));
  const std::uint64_t n = end - start;
  expect_ffprobe_silent(part);
  const auto whole = frame_hashes(source, with_audio);
  const auto cut = frame_hashes(part, with_audio);
  for (std::size_t i = 0; i < whole.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "video" : "audio");
    // Keeps the iterators below in range. A failure returns from the function, so the later checks
    // are not run.
    ASSERT_GE(whole[i].size(), end);
    // Audio is sliced by picture numbers too, which relies on one decoded audio frame per picture.
    const std::vector<std::string> want(whole[i].begin() + static_cast<std::ptrdiff_t>(start),
                                        whole[i].begin() + static_cast<std::ptrdiff_t>(end));
    EXPECT_EQ(cut[i], want);
  }
  const auto info = mediainfo(part);
  EXPECT_EQ(info.video_frames, n);
  EXPECT_EQ(info.settings, "Closed / Complete");
  EXPECT_EQ(info.mxf_timecode, first_timecode);
  EXPECT_EQ(gst_buffers(part), n);
}

}  // namespace part_checks
