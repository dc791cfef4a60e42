// Stand-ins for ffmpeg and nice that record how they were run, and the
// readers the picture tests need: Base64 back to bytes and a JPEG's size
// through ffprobe. Independent of the product's code.
#pragma once

#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace picture_tools {

namespace fs = support::fs;

// A fake ffmpeg: writes its arguments, one a line, to a file of its own in
// `record` (one file per run, so parallel runs don't mix), then runs
// `then` with $ss set to the value after -ss. The default answer is the
// text "jpeg@" and that value on standard output.
inline std::string fake_ffmpeg(const fs::path& folder, const fs::path& record,
                               const std::string& then = "printf 'jpeg@%s' \"$ss\"") {
  fs::create_directories(record);
  const auto path = folder / "ffmpeg";
  support::write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() +
                                "'/ffmpeg.$$\nss=\nprev=\nfor a in \"$@\"; do [ \"$prev\" = -ss ] && ss=$a; "
                                "prev=$a; done\n" + then + "\n");
  support::make_executable(path);
  return path.string();
}

// A fake nice: records its arguments likewise, then runs what follows
// "-n 10".
inline std::string fake_nice(const fs::path& folder, const fs::path& record) {
  fs::create_directories(record);
  const auto path = folder / "nice";
  support::write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() +
                                "'/nice.$$\nshift 2\nexec \"$@\"\n");
  support::make_executable(path);
  return path.string();
}

// The recorded runs whose file name starts with `tool`, each as its list
// of arguments.
inline std::vector<std::vector<std::string>> runs_of(const fs::path& record, const std::string& tool) {
  std::vector<std::vector<std::string>> runs;
  if (!fs::exists(record)) return runs;
  for (const auto& entry : fs::directory_iterator(record)) {
    if (entry.path().filename().string().rfind(tool + ".", 0) != 0) continue;
    std::vector<std::string> args;
    std::istringstream lines(support::read_file(entry.path()));
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    runs.push_back(args);
  }
  return runs;
}

inline std::string from_base64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int have = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto v = alphabet.find(c);
    EXPECT_NE(v, std::string::npos) << "not Base64: " << c;
    bits = (bits << 6) | static_cast<unsigned>(v);
    have += 6;
    if (have >= 8) {
      have -= 8;
      out += static_cast<char>((bits >> have) & 0xff);
    }
  }
  return out;
}

inline const std::string data_url = "data:image/jpeg;base64,";

// The JPEG bytes of a picture string.
inline std::string jpeg_of(const std::string& picture) {
  EXPECT_EQ(picture.rfind(data_url, 0), 0u) << picture.substr(0, 40);
  return from_base64(picture.substr(std::min(picture.size(), data_url.size())));
}

struct PictureSize {
  std::string codec;
  int width = 0;
  int height = 0;
};

// What ffprobe reads in the picture's JPEG.
inline PictureSize size_of(const std::string& picture, const fs::path& folder) {
  const auto file = folder / "picture.jpg";
  support::write_file(file, jpeg_of(picture));
  std::string out;
  support::run({support::ffprobe().string(), "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                "csv=p=0", file.string()},
               &out);
  PictureSize s;
  std::istringstream cells(out);
  std::string w, h;
  std::getline(cells, s.codec, ',');
  std::getline(cells, w, ',');
  std::getline(cells, h);
  s.width = w.empty() ? 0 : std::stoi(w);
  s.height = h.empty() ? 0 : std::stoi(h);
  return s;
}

}  // namespace picture_tools
