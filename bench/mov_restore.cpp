// Whole-process cost of giving a stream-copied part its camera boxes and
// timecode back, against the ffmpeg stream copy that made the part.
//
//   bench_mov_restore [source.mov]
//
// Without a source it makes a 60 s 1280x720 clip with a timecode track
// (the copy's peak memory then includes that encode: give a source to
// measure the copy alone). Prints: case, tool, seconds, peak memory (MiB),
// ratio to the copy.
#include "mov/camera_boxes.h"
#include "mov/tmcd.h"
#include "base/num.h"
#include "tools/tools.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double peak_mib(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

bool run_ffmpeg(const std::string& ffmpeg, const std::vector<std::string>& args) {
  auto r = tools::run(ffmpeg, args);
  if (!r) std::fprintf(stderr, "ffmpeg failed: %s\n", r.error().c_str());
  return r.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  auto ffmpeg = tools::locate(tools::ffmpeg_name);
  if (!ffmpeg) {
    std::fprintf(stderr, "%s\n", std::string(tools::texts::missing_ffmpeg).c_str());
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("kelvane-bench-mov-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string source = argc > 1 ? argv[1] : (dir / "source.mov").string();
  if (argc <= 1 &&
      !run_ffmpeg(*ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=60", "-f",
                            "lavfi", "-i", "sine=sample_rate=48000:duration=60", "-c:v", "libx264", "-preset",
                            "ultrafast", "-g", "25", "-c:a", "pcm_s16le", "-timecode", "10:00:00:00", source}))
    return 2;
  const std::string part = (dir / "part.mov").string();
  auto t0 = std::chrono::steady_clock::now();
  if (!run_ffmpeg(*ffmpeg, {"-nostdin", "-v", "error", "-ss", "10", "-i", source, "-t", "40", "-map", "0",
                            "-copy_unknown", "-c", "copy", "-map_metadata", "0", part}))
    return 2;
  const double copy_s = seconds_since(t0);
  const double copy_mib = peak_mib(RUSAGE_CHILDREN);

  t0 = std::chrono::steady_clock::now();
  auto changes = mov::restore_camera_boxes(source, part, std::nullopt);
  auto rebased = changes ? mov::rebase_single_tmcd(part) : Result<std::optional<std::uint64_t>>(changes.failure());
  auto diff = rebased ? mov::camera_boxes_differences(source, part, std::nullopt) : Result<mov::ChangeList>(rebased.failure());
  const double restore_s = seconds_since(t0);
  if (!diff) {
    std::fprintf(stderr, "restore failed: %s\n", diff.error().c_str());
    return 1;
  }
  std::printf("case, tool, seconds, peak memory MiB, ratio\n");
  std::printf("40 s part of a 60 s 720p clip, ffmpeg -c copy, %s, %s, 1.00\n", num::fixed(copy_s, 3).c_str(),
              num::fixed(copy_mib, 1).c_str());
  std::printf("40 s part of a 60 s 720p clip, restore+rebase+differences, %s, %s, %s\n", num::fixed(restore_s, 3).c_str(),
              num::fixed(peak_mib(RUSAGE_SELF), 1).c_str(), num::fixed(restore_s / copy_s, 3).c_str());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return diff->empty() ? 0 : 1;
}
