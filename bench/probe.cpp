// Whole-process benchmark of the clip probe against the bare ffprobe runs
// it makes, on a 1 GB MOV (with a timecode track) and a 1 GB MTS made on
// the fly in /tmp and removed afterwards.
//
//   bench_probe            make the files, time both sides, print the ratio
//   bench_probe --one F    probe F once and print its ClipInfo (our side)
//
// Each side runs as its own processes, alternating, after one warm-up run
// each so both read from the page cache.
#include "base/json.h"
#include "base/num.h"
#include "media/probe.h"
#include "tools/tools.h"

#include <fmt/format.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 7;

bool run_ok(const std::string& tool, const std::vector<std::string>& args) {
  auto r = tools::run(tool, args);
  if (!r) std::fprintf(stderr, "%s failed: %s\n", tool.c_str(), r.error().c_str());
  return r.has_value();
}

// A 1 GB file: ten seconds of lossless noise, stream-copied in a loop.
bool make_big_files(const std::string& ffmpeg, const fs::path& dir, fs::path& mov, fs::path& mts) {
  const auto source = (dir / "source.mkv").string();
  mov = dir / "big.mov";
  mts = dir / "big.mts";
  if (!run_ok(ffmpeg, {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                       "testsrc2=size=1280x720:rate=25,noise=alls=60:allf=t", "-t", "10", "-c:v", "libx264",
                       "-preset", "ultrafast", "-qp", "0", "-g", "25", source}))
    return false;
  const auto size = fs::file_size(source);
  const auto loops = std::to_string(size == 0 ? 0 : (1'000'000'000 / size));
  return run_ok(ffmpeg, {"-v", "error", "-nostdin", "-y", "-stream_loop", loops, "-i", source, "-c", "copy",
                         "-timecode", "01:00:00:00", mov.string()}) &&
         run_ok(ffmpeg, {"-v", "error", "-nostdin", "-y", "-stream_loop", loops, "-i", source, "-c", "copy", "-f",
                         "mpegts", mts.string()});
}

double seconds_of(const std::function<bool()>& work) {
  const auto start = Clock::now();
  if (!work()) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The ffprobe runs media::probe makes for this file: the description, the
// keyframe scan, and for a timecode track the first timecode packet.
std::vector<std::vector<std::string>> bare_runs(const std::string& file, bool timecode_track) {
  std::vector<std::vector<std::string>> runs = {
      {"-v", "error", "-show_format", "-show_streams", "-of", "json", file},
      {"-v", "error", "-select_streams", "0", "-read_intervals", "%+#400", "-show_entries", "packet=pts_time,flags",
       "-of", "csv=p=0", file},
  };
  if (timecode_track)
    runs.push_back({"-v", "error", "-select_streams", "1", "-read_intervals", "0.000000%+#2", "-show_entries",
                    "packet=pts_time,pos", "-of", "csv=p=0", file});
  return runs;
}

void measure(const std::string& name, const std::string& self, const std::string& ffprobe, const fs::path& file,
             bool timecode_track) {
  const auto ours = [&] { return run_ok(self, {"--one", file.string()}); };
  const auto bare = [&] {
    for (const auto& args : bare_runs(file.string(), timecode_track))
      if (!run_ok(ffprobe, args)) return false;
    return true;
  };
  seconds_of(ours);
  seconds_of(bare);
  double ours_total = 0, bare_total = 0;
  for (int i = 0; i < rounds; ++i) {
    ours_total += seconds_of(ours);
    bare_total += seconds_of(bare);
  }
  const double ratio = ours_total / bare_total;
  std::printf("%s, %s bytes, probe_clip %s s, bare ffprobe %s s (per run, %d runs), overhead %s%%\n", name.c_str(),
              std::to_string(fs::file_size(file)).c_str(), num::fixed(ours_total / rounds, 4).c_str(),
              num::fixed(bare_total / rounds, 4).c_str(), rounds, num::fixed((ratio - 1) * 100, 1).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--one") {
    auto info = media::probe_clip(argv[2]);
    if (!info) {
      std::fprintf(stderr, "%s\n", info.error().c_str());
      return 1;
    }
    std::printf("%s\n", json::dump(media::to_json(*info)).c_str());
    return 0;
  }
  const auto ffmpeg = tools::locate(tools::ffmpeg_name);
  const auto ffprobe = tools::locate(tools::ffprobe_name);
  const auto folder = tools::executable_folder();
  if (!ffmpeg || !ffprobe || !folder) {
    std::fprintf(stderr, "ffmpeg and ffprobe must lie next to this program\n");
    return 2;
  }
  const std::string self = *folder + "/bench_probe";
  const fs::path dir = fs::temp_directory_path() / ("kelvane-bench-probe-" + std::to_string(::getpid()));
  fs::create_directory(dir);
  fs::path mov, mts;
  int status = 1;
  if (make_big_files(*ffmpeg, dir, mov, mts)) {
    measure("MOV", self, *ffprobe, mov, true);
    measure("MTS", self, *ffprobe, mts, false);
    status = 0;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
