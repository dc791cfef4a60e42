// Small helpers for tests: temporary folders, files, running programs.
// Independent of the product's code on purpose.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace support {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path path;
  fs::path operator/(const std::string& name) const { return path / name; }
};

void write_file(const fs::path& p, const std::string& bytes);
std::string read_file(const fs::path& p);
void make_executable(const fs::path& p);

// Runs a program (no shell) and waits; returns its exit code (128+signal
// for a signal) and fills out/err when given.
int run(const std::vector<std::string>& argv, std::string* out = nullptr, std::string* err = nullptr);

// Where the build put kelvane and its tool links.
fs::path bin_dir();
fs::path ffmpeg();
fs::path ffprobe();

// A file of ../shared/media, or nothing when the folder is absent.
std::optional<fs::path> shared_media(const std::string& name);

// Runs ffmpeg with -v error -y and the given arguments; fails the test
// (and returns false) when it does not exit 0.
bool make_clip(const std::vector<std::string>& args);

}  // namespace support
