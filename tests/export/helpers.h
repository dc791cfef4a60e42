// Helpers of the export tests: fake tools and tiny clips.
#pragma once

#include "support/support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_export {

namespace fs = support::fs;

// A shell script standing in for a tool.
inline std::string script(const fs::path& p, const std::string& body) {
  support::write_file(p, "#!/bin/sh\n" + body);
  support::make_executable(p);
  return p.string();
}

// Adler-32, as ffprobe's -show_data_hash adler32 prints it.
inline std::uint32_t adler32(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t a = 1, b = 0;
  for (auto c : bytes) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Lines of an ffprobe run (the bin folder's own ffprobe).
inline std::vector<std::string> ffprobe_lines(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {support::ffprobe().string(), "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  support::run(argv, &out);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto lf = out.find('\n'); lf != std::string::npos; lf = out.find('\n', start)) {
    if (lf > start) lines.push_back(out.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

// Groups of ffmpeg arguments, one after another.
inline std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> groups) {
  std::vector<std::string> all;
  for (const auto& g : groups) all.insert(all.end(), g.begin(), g.end());
  return all;
}

// A clip made by ffmpeg with these arguments at `p`.
inline bool make_clip_at(const fs::path& p, std::vector<std::string> args) {
  args.push_back(p.string());
  return support::make_clip(args);
}

}  // namespace testing_export
