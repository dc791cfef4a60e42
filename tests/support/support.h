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

// A digest of a file's bytes (64-bit FNV-1a, in hexadecimal), read in
// chunks: compared before and after an export, it shows the source was
// never written. "missing" when the file can't be read.
std::string file_digest(const fs::path& p);
void make_executable(const fs::path& p);

// Runs a program (no shell) and waits; returns its exit code (128+signal
// for a signal) and fills out/err when given.
int run(const std::vector<std::string>& argv, std::string* out = nullptr, std::string* err = nullptr);

// Where the build put kelvane and its tool links.
fs::path bin_dir();
fs::path ffmpeg();
fs::path ffprobe();

// The packets of one stream of a file ("v:0", "a:0") as ffprobe lists
// them, a row of cells each: the values of `entries` ("pts_time,flags"),
// in ffprobe's own order of the fields, not the order asked for.
std::vector<std::vector<std::string>> probe_packets(const fs::path& file, const std::string& stream,
                                                    const std::string& entries);

// A file of ../shared/media, or nothing when the folder is absent.
std::optional<fs::path> shared_media(const std::string& name);

// One line of ffmpeg's framemd5 output: a decoded frame's stream, its size
// and the checksum of its decoded bytes (time stamps left out: they differ
// between containers while the decoded frames must not).
struct DecodedFrame {
  std::size_t stream = 0;
  std::string size;
  std::string hash;
  bool operator==(const DecodedFrame&) const = default;
};
// Decodes `input_args` (the input options and -i) with the given -map
// values through `ffmpeg -f framemd5`; `err` gets ffmpeg's error output.
// Fails the test when ffmpeg does.
std::vector<DecodedFrame> decode_frames(const std::vector<std::string>& input_args,
                                        const std::vector<std::string>& maps, std::string* err = nullptr);

// Runs ffmpeg with -v error -y and the given arguments; fails the test
// (and returns false) when it does not exit 0.
bool make_clip(const std::vector<std::string>& args);

}  // namespace support
