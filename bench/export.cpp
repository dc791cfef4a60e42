// Whole-process benchmark of an export (cut and verification) against the
// plain tool doing the cut alone.
//
// In one run, for a part of about `size` MiB (default 1024):
//   stream copy  a 1080p H.264 (60 Mb/s, B-frames) + AAC MOV; `kelvane` in self-test mode
//                against `ffmpeg -ss S -i src -t T -map 0 -c copy`;
//   native MXF   a camera-layout MXF of 1 MiB frames at 25 fps; `kelvane`
//                against `cp` of the source file.
// Prints case, tool, seconds, peak memory (the program's own, and the
// largest of the tools it ran), and the ratio. Everything it made is
// removed at the end.
//
// Usage: bench_export [size in MiB]
#include "base/num.h"
#include "fixtures/mxf_camera.h"
#include "tools/tools.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Run {
  double seconds = 0;
  long own_kib = 0;    // the program's own peak
  long tools_kib = 0;  // the largest peak among everything it started
  int status = -1;
};

// Runs a program (no shell) with extra environment entries, its standard
// output to `out` (or the null device), and measures it. The peak of
// everything it started is this process's children's peak, so a fair
// figure needs a fresh, small process to start it: see `measured`.
Run run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, const fs::path& out = {}) {
  std::vector<std::string> env_all = env;
  for (char** e = environ; *e; ++e) env_all.emplace_back(*e);
  std::vector<char*> args, envp;
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env_all) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string out_path = out.empty() ? "/dev/null" : out.string();
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  Run r;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) return r;
  posix_spawn_file_actions_destroy(&actions);
  rusage own{};
  wait4(pid, &r.status, 0, &own);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage all{};
  getrusage(RUSAGE_CHILDREN, &all);
  r.own_kib = own.ru_maxrss;
  r.tools_kib = all.ru_maxrss;
  return r;
}

std::string self_path;

// `run` from a fresh copy of this program ("measure" mode): a child starts
// with its parent's peak memory as its own, and ours holds the clip writer's.
Run measured(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
             const fs::path& out = {}) {
  std::vector<std::string> helper = {self_path, "measure", out.empty() ? "-" : out.string()};
  helper.insert(helper.end(), env.begin(), env.end());
  helper.push_back("--");
  helper.insert(helper.end(), argv.begin(), argv.end());
  auto figures = fs::temp_directory_path() / ("kelvane-bench-figures-" + std::to_string(::getpid()));
  run(helper, {}, figures);
  std::ifstream in(figures);
  std::string seconds;
  Run r;
  in >> seconds >> r.own_kib >> r.tools_kib >> r.status;
  r.seconds = num::parse_f64(seconds).value_or(0);
  fs::remove(figures);
  return r;
}

int measure_mode(int argc, char** argv) {
  std::string out = argv[2];
  std::vector<std::string> env, cmd;
  int i = 3;
  for (; i < argc && std::string(argv[i]) != "--"; ++i) env.push_back(argv[i]);
  for (++i; i < argc; ++i) cmd.push_back(argv[i]);
  auto r = run(cmd, env, out == "-" ? fs::path() : fs::path(out));
  std::string line = num::fixed(r.seconds, 6) + " " + std::to_string(r.own_kib) + " " + std::to_string(r.tools_kib) +
                     " " + std::to_string(r.status) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}

std::string read_all(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void print(const char* name, const char* tool, const Run& r, double base) {
  std::printf("%-12s %-8s %8s s  own %6ld MiB  tools %6ld MiB  ratio %s\n", name, tool,
              num::fixed(r.seconds, 2).c_str(), r.own_kib / 1024, r.tools_kib / 1024,
              num::fixed(r.seconds / base, 2).c_str());
}

bool ok_result(const fs::path& out) { return read_all(out).find("\"ok\":true") != std::string::npos; }

// The self-test line for a part from `in` to `out_s`, and the tool lines.
void compare(const char* name, const fs::path& kelvane, const fs::path& source, double in, double out_s,
             const fs::path& dir, const std::vector<std::string>& plain, const char* plain_name) {
  auto plain_run = measured(plain);
  fs::remove_all(dir / "parts");
  auto lines = dir / "selftest.txt";
  std::string value = source.string() + "|" + num::fixed(in, 3) + "|" + num::fixed(out_s, 3) + "|" +
                      (dir / "parts").string();
  auto ours = measured({kelvane.string()}, {"KELVANE_SELFTEST=" + value}, lines);
  print(name, plain_name, plain_run, plain_run.seconds);
  print(name, "kelvane", ours, plain_run.seconds);
  if (!ok_result(lines)) std::printf("%-12s the part was not good:\n%s\n", name, read_all(lines).c_str());
}

double duration_of(const fs::path& ffprobe, const fs::path& file, const fs::path& dir) {
  auto out = dir / "duration.txt";
  run({ffprobe.string(), "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()}, {},
      out);
  auto text = read_all(out);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return num::parse_f64(text).value_or(0);
}

void stream_copy_case(const fs::path& bin, const fs::path& dir, std::uint64_t mib) {
  auto ffmpeg = (bin / "ffmpeg").string();
  auto seed = dir / "seed.mov";
  run({ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000", "-t", "4", "-vf", "noise=alls=8:allf=t", "-c:v", "libx264",
       "-preset", "ultrafast", "-b:v", "60M", "-g", "25", "-bf", "2", "-c:a", "aac", seed.string()});
  auto seed_bytes = fs::exists(seed) ? fs::file_size(seed) : 0;
  if (seed_bytes == 0) {
    std::printf("stream copy: could not make the source\n");
    return;
  }
  auto loops = (mib * 1024 * 1024) / seed_bytes + 1;
  auto source = dir / "source.mov";
  run({ffmpeg, "-v", "error", "-y", "-stream_loop", std::to_string(loops), "-i", seed.string(), "-map", "0", "-c",
       "copy", source.string()});
  double d = duration_of(bin / "ffprobe", source, dir);
  std::printf("stream copy: source %s MiB, %s s\n", std::to_string(fs::file_size(source) / (1024 * 1024)).c_str(),
              num::fixed(d, 1).c_str());
  compare("stream copy", bin / "kelvane", source, 1, d - 1, dir,
          {ffmpeg, "-v", "error", "-y", "-ss", "1", "-i", source.string(), "-t", num::fixed(d - 2, 6), "-map", "0",
           "-c", "copy", (dir / "plain.mov").string()},
          "ffmpeg");
  fs::remove(seed);
  fs::remove(source);
  fs::remove(dir / "plain.mov");
}

// Frames of an IDR picture padded with filler data to 1 MiB.
void native_case(const fs::path& bin, const fs::path& dir, std::uint64_t mib) {
  fx::CameraOptions o;
  o.frame_count = mib;
  std::string picture = fx::h264_idr_picture();
  std::string filler = std::string("\x00\x00\x01\x0c", 4);  // filler data NAL unit
  filler.append(1024 * 1024 - picture.size() - filler.size() - 1, '\xff');
  filler.push_back('\x80');
  picture += filler;
  for (std::uint64_t i = 0; i < o.frame_count; ++i) {
    fx::CameraFrame f;
    f.picture = picture;
    o.frames.push_back(std::move(f));
  }
  auto source = dir / "C0001.MXF";
  fx::write_camera(o, source);
  // A spawned child starts with our peak memory as its own: let go first.
  std::vector<fx::CameraFrame>().swap(o.frames);
  std::string().swap(picture);
  double d = static_cast<double>(o.frame_count) / 25;
  std::printf("native MXF: source %s MiB, %s s\n", std::to_string(fs::file_size(source) / (1024 * 1024)).c_str(),
              num::fixed(d, 1).c_str());
  compare("native MXF", bin / "kelvane", source, 1, d - 1, dir,
          {"/bin/cp", source.string(), (dir / "copy.MXF").string()}, "cp");
  fs::remove(source);
  fs::remove(dir / "copy.MXF");
}

}  // namespace

int main(int argc, char** argv) {
  self_path = fs::canonical("/proc/self/exe").string();
  if (argc > 2 && std::string(argv[1]) == "measure") return measure_mode(argc, argv);
  std::uint64_t mib = 1024;
  if (argc > 1) mib = num::parse_u64(argv[1]).value_or(1024);
  auto bin = tools::executable_folder();
  if (!bin) return 1;
  auto dir = fs::temp_directory_path() / ("kelvane-bench-export-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  stream_copy_case(*bin, dir, mib);
  native_case(*bin, dir, mib);
  fs::remove_all(dir);
  return 0;
}
