// Whole-process benchmark of the picture commands.
//
// Makes a 1080p H.264 clip in /tmp (30 s at 25 fps, a key frame every two
// seconds), then, in one run:
//   - thumbnails: 24 pictures 160 px wide, keyframes only, made by this
//     program started again as a child ("thumbnails" mode: four workers),
//     against 24 plain ffmpeg runs one after another with the same
//     arguments at the same times; three rounds, alternating;
//   - the cache: strip pictures of new times (each a miss: ffmpeg runs and
//     the picture is stored) against the same calls again (each a hit: one
//     small file read), in this process.
// Prints each side's seconds and the ratios. Removes what it made.
//
// Usage: bench_pictures
#include "base/num.h"
#include "media/picture.h"
#include "media/pictures.h"
#include "tools/tools.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 3;
constexpr std::uint32_t pictures = 24;
constexpr std::uint32_t width = 160;
constexpr double duration_s = 30.0;
constexpr int cache_pictures = 8;
constexpr int hits_per_picture = 50;

bool run_ok(const std::string& tool, const std::vector<std::string>& args) {
  auto r = tools::run(tool, args);
  if (!r) std::fprintf(stderr, "%s failed: %s\n", tool.c_str(), r.error().c_str());
  return r.has_value();
}

double seconds_of(const std::function<bool()>& work) {
  const auto start = Clock::now();
  if (!work()) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string secs(double s, int decimals = 3) { return num::fixed(s, decimals); }

// The child: all 24 pictures through media::thumbnails; fails when any is
// missing.
int thumbnails_mode(const std::string& clip) {
  auto row = media::thumbnails(clip, duration_s, pictures, width);
  if (!row) {
    std::fprintf(stderr, "%s\n", row.error().c_str());
    return 1;
  }
  const auto made = std::count_if(row->begin(), row->end(), [](const auto& p) { return p.has_value(); });
  return made == static_cast<long>(pictures) ? 0 : 1;
}

void measure_thumbnails(const std::string& self, const std::string& ffmpeg, const std::string& clip) {
  const auto ours = [&] { return run_ok(self, {"thumbnails", clip}); };
  const auto sequential = [&] {
    for (double t : media::thumbnail_times(duration_s, pictures))
      if (!run_ok(ffmpeg, media::grab_arguments(clip, t, width, true, ""))) return false;
    return true;
  };
  seconds_of(ours);
  seconds_of(sequential);
  double best_ours = 1e9, best_plain = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const double a = seconds_of(ours);
    const double b = seconds_of(sequential);
    std::printf("thumbnails round %d: thumbnails (4 workers) %s s, 24 sequential ffmpeg grabs %s s\n", i + 1,
                secs(a).c_str(), secs(b).c_str());
    best_ours = std::min(best_ours, a);
    best_plain = std::min(best_plain, b);
  }
  std::printf("thumbnails, 24 pictures of 1080p H.264, %u cores: best %s s against %s s, %sx faster\n",
              std::thread::hardware_concurrency(), secs(best_ours).c_str(), secs(best_plain).c_str(),
              secs(best_plain / best_ours, 2).c_str());
}

void measure_cache(const std::string& clip, const fs::path& cache) {
  const media::PictureSetup setup{media::find_grabber(), cache.string()};
  double miss_total = 0, hit_total = 0;
  for (int i = 0; i < cache_pictures; ++i) {
    const double t = 1.0 + 3.0 * i;
    miss_total += seconds_of([&] { return media::strip_picture_with(setup, clip, t, width).has_value(); });
    hit_total += seconds_of([&] {
      for (int k = 0; k < hits_per_picture; ++k)
        if (!media::strip_picture_with(setup, clip, t, width)) return false;
      return true;
    });
  }
  const double miss = miss_total / cache_pictures;
  const double hit = hit_total / (cache_pictures * hits_per_picture);
  std::printf("cache: miss %s ms, hit %s ms (%d misses, %d hits), a hit is %sx faster\n", secs(miss * 1000).c_str(),
              secs(hit * 1000).c_str(), cache_pictures, cache_pictures * hits_per_picture,
              secs(miss / hit, 0).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "thumbnails") return thumbnails_mode(argv[2]);
  const auto ffmpeg = tools::locate(tools::ffmpeg_name);
  const auto folder = tools::executable_folder();
  if (!ffmpeg || !folder) {
    std::fprintf(stderr, "ffmpeg must lie next to this program\n");
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("kelvane-bench-pictures-" + std::to_string(::getpid()));
  fs::create_directory(dir);
  const auto clip = (dir / "clip.mov").string();
  int status = 1;
  if (run_ok(*ffmpeg, {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t",
                       secs(duration_s, 0), "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g",
                       "50", "-keyint_min", "50", "-sc_threshold", "0", clip})) {
    measure_thumbnails(*folder + "/bench_pictures", *ffmpeg, clip);
    fs::create_directory(dir / "cache");
    measure_cache(clip, dir / "cache");
    status = 0;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
