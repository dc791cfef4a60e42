// Whole-process benchmark of an export (cut and proof) against the plain
// tool doing the cut alone, in one run.
//
// Cases:
//   stream copy   a 1080p H.264 (60 Mb/s, B-frames) + AAC MOV with a
//                 timecode track, a part of about `size` MiB; kelvane in
//                 self-test mode against `ffmpeg -ss S -i src -t T -map 0 -c copy`
//   native MXF    a camera-layout MXF of 1 MiB frames at 25 fps, a part of
//                 about `size` MiB; kelvane against `cp` + `sync` of the part's bytes
//   short MOV     4.4 s of a 20 s 640x360 MOV with a timecode track
//   short MXF     0.6 s of a small camera-layout MXF
// kelvane runs in its self-test mode, which probes the clip as adding it
// to the window does and then exports it: the whole process is timed, and
// the export alone as the self-test reports it.
// The sources are made and synced before anything is timed, and every
// timed run writes a new file and starts after a sync. Each case has a
// warm-up run, then alternating rounds, and reports medians: seconds, the
// peak memory of the whole process tree (every process it started, summed
// while they run together, sampled: resident sizes, and proportional set
// sizes, which count a shared library's pages once for the whole tree),
// the ratio against the plain tool, and the child processes of one export
// by program.
//
// Each case also times the least chain of plain tools that the proof's
// promise needs, one after the other because each needs the one before:
// the source's description (the cut is chosen from it), the plain tool's
// cut, the part flushed to the disk where the export flushes it (a
// QuickTime part, once its camera boxes are back; cp+sync flushes its
// own), and ffprobe's packet listing of the part (the reader that is not
// the writer). Whatever the export does beyond that chain is the cost of
// its own work; the chain itself is the floor of any export that keeps
// the promise.
//
// Usage: bench_export [size in MiB] [rounds]
#include "base/files.h"
#include "base/num.h"
#include "fixtures/mxf_camera.h"
#include "tools/tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Run {
  double seconds = 0;
  long peak_kib = 0;      // the process tree's resident size, sampled
  long peak_pss_kib = 0;  // its proportional set size: shared pages split among their sharers
  int status = -1;
};

std::string read_all(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every process on the machine with its parent and resident size.
struct Proc {
  pid_t parent = 0;
  long rss_kib = 0;
};
std::map<pid_t, Proc> processes() {
  std::map<pid_t, Proc> all;
  DIR* d = ::opendir("/proc");
  if (!d) return all;
  while (dirent* e = ::readdir(d)) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream status(std::string("/proc/") + e->d_name + "/status");
    Proc p;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0) p.parent = static_cast<pid_t>(std::atoi(line.c_str() + 5));
      if (line.rfind("VmRSS:", 0) == 0) p.rss_kib = std::atol(line.c_str() + 6);
    }
    all[pid] = p;
  }
  ::closedir(d);
  return all;
}

// A process's proportional set size: every process of the tree maps the
// same system libraries, which the sum of resident sizes counts once each.
long pss_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);)
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return 0;
}

struct TreeMemory {
  long rss_kib = 0;
  long pss_kib = 0;
};

// The resident and proportional sizes of a process and all its
// descendants together.
TreeMemory tree_memory(pid_t root) {
  auto all = processes();
  std::set<pid_t> tree = {root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, p] : all)
      if (tree.count(p.parent) && tree.insert(pid).second) grew = true;
  }
  TreeMemory sum;
  for (pid_t pid : tree) {
    if (!all.count(pid)) continue;
    sum.rss_kib += all[pid].rss_kib;
    sum.pss_kib += pss_kib(pid);
  }
  return sum;
}

// Runs a program (no shell) with extra environment entries and its
// standard output to `out`, sampling its process tree's memory.
Run run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, const fs::path& out = {}) {
  std::vector<std::string> env_all = tools::environment_with(env);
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
  Run r;
  pid_t pid = -1;
  auto start = std::chrono::steady_clock::now();
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) return r;
  posix_spawn_file_actions_destroy(&actions);
  std::atomic<bool> done{false};
  std::atomic<long> peak{0}, peak_pss{0};
  std::thread sampler([&] {
    while (!done) {
      const auto now = tree_memory(pid);
      peak = std::max(peak.load(), now.rss_kib);
      peak_pss = std::max(peak_pss.load(), now.pss_kib);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  waitpid(pid, &r.status, 0);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done = true;
  sampler.join();
  r.peak_kib = peak;
  r.peak_pss_kib = peak_pss;
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The export's own seconds as the self-test reports them: the process
// less its start and the clip's probe, which the window does when a clip
// is added, not when it is exported.
double export_seconds(const fs::path& out) {
  const std::string text = read_all(out);
  const std::string key = "SECONDS ";
  const auto at = text.rfind(key);
  if (at == std::string::npos) return 0;
  const auto end = text.find('\n', at);
  return num::parse_f64(text.substr(at + key.size(), end - at - key.size())).value_or(0);
}

bool ok_result(const fs::path& out) { return read_all(out).find("\"ok\":true") != std::string::npos; }

std::string selftest_value(const fs::path& source, double in, double out, const fs::path& parts) {
  return source.string() + "|" + num::fixed(in, 3) + "|" + num::fixed(out, 3) + "|" + parts.string();
}

// A folder with copies of kelvane and its helpers beside stand-ins for
// ffmpeg and ffprobe that log each start and run the real tool: the child
// processes of one export, by program.
std::string child_counts(const fs::path& bin, const fs::path& dir, const std::string& value) {
  auto folder = dir / "counting";
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(bin / "kelvane", folder / "kelvane");
  fs::copy_file(bin / "kelvane-export", folder / "kelvane-export");
  fs::copy_file(bin / "kelvane-census", folder / "census.real");
  auto log = folder / "starts.log";
  const std::map<std::string, fs::path> tools = {{"ffmpeg", fs::canonical(bin / "ffmpeg")},
                                                 {"ffprobe", fs::canonical(bin / "ffprobe")},
                                                 {"kelvane-census", folder / "census.real"}};
  for (const auto& [tool, real] : tools) {
    std::ofstream script(folder / tool);
    script << "#!/bin/sh\necho " << tool << " >> '" << log.string() << "'\nexec '" << real.string()
           << "' \"$@\"\n";
    script.close();
    fs::permissions(folder / tool, fs::perms::owner_all);
  }
  fs::remove_all(dir / "parts");
  run({(folder / "kelvane").string()}, {"KELVANE_SELFTEST=" + value});
  std::map<std::string, int> counts;
  std::istringstream lines(read_all(log));
  for (std::string line; std::getline(lines, line);) ++counts[line];
  std::string text;
  for (const auto& [tool, n] : counts) text += tool + " " + std::to_string(n) + "  ";
  fs::remove_all(folder);
  return text;
}

struct Case {
  std::string name;
  std::string plain_name;
  std::vector<std::string> plain;  // the plain tool's command
  std::vector<std::string> part_listing;  // ffprobe's packet listing of the plain tool's part
  fs::path source;
  double in = 0, out = 0;
  fs::path plain_output;  // removed before each run: overwriting a file costs its truncation
  bool flushed = false;   // the export flushes this kind of part to the disk itself
};

// Waits until the file's data is on the disk.
void flush(const fs::path& file) {
  if (auto opened = files::open_for_reading(file.string())) ::fdatasync(opened->fd);
}

std::vector<std::string> description_of(const fs::path& bin, const fs::path& file) {
  return {(bin / "ffprobe").string(), "-v", "error", "-show_format", "-show_streams", "-of", "json", file.string()};
}

std::vector<std::string> listing_of(const fs::path& bin, const fs::path& file, const std::string& interval = {}) {
  std::vector<std::string> args = {(bin / "ffprobe").string(), "-v", "error"};
  if (!interval.empty()) args.insert(args.end(), {"-read_intervals", interval});
  args.insert(args.end(), {"-show_entries", "packet=stream_index,pts_time,dts_time,pos,size,flags", "-of",
                           "csv=p=0", file.string()});
  return args;
}

// The floor chain of a case, timed as a whole.
double floor_seconds(const fs::path& bin, const fs::path& dir, const Case& c) {
  const auto start = std::chrono::steady_clock::now();
  run(description_of(bin, c.source), {}, dir / "floor-description.json");
  run(c.plain);
  if (c.flushed) flush(c.plain_output);
  run(c.part_listing, {}, dir / "floor-listing.csv");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void compare(const fs::path& bin, const fs::path& dir, const Case& c, int rounds) {
  const auto parts = dir / "parts";
  const auto lines = dir / "selftest.txt";
  const auto value = selftest_value(c.source, c.in, c.out, parts);
  auto ours = [&] {
    return run({(bin / "kelvane").string()}, {"KELVANE_SELFTEST=" + value}, lines);
  };
  // Each timed run writes a new file and starts with the disk's queue
  // empty: the plain tool does not sync its part, and its writeback would
  // otherwise slow the next run.
  auto settle = [&] {
    fs::remove(c.plain_output);
    fs::remove_all(parts);
    ::sync();
  };
  // Warm-up: page cache, the system's libraries, GStreamer's registry.
  run(c.plain);
  settle();
  ours();
  std::vector<double> plain_s, ours_s, floor_s, export_s;
  long plain_kib = 0, ours_kib = 0, plain_pss_kib = 0, ours_pss_kib = 0;
  for (int i = 0; i < rounds; ++i) {
    settle();
    auto p = run(c.plain);
    settle();
    floor_s.push_back(floor_seconds(bin, dir, c));
    settle();
    auto k = ours();
    plain_s.push_back(p.seconds);
    ours_s.push_back(k.seconds);
    export_s.push_back(export_seconds(lines));
    plain_kib = std::max(plain_kib, p.peak_kib);
    ours_kib = std::max(ours_kib, k.peak_kib);
    plain_pss_kib = std::max(plain_pss_kib, p.peak_pss_kib);
    ours_pss_kib = std::max(ours_pss_kib, k.peak_pss_kib);
  }
  const double base = median(plain_s), mine = median(ours_s), least = median(floor_s);
  std::printf("%-12s %-10s %7s s  tree peak %5ld MiB (PSS %ld)\n", c.name.c_str(), c.plain_name.c_str(),
              num::fixed(base, 3).c_str(), plain_kib / 1024, plain_pss_kib / 1024);
  std::printf("%-12s %-10s %7s s  ratio to %s %s\n", c.name.c_str(), "floor", num::fixed(least, 3).c_str(),
              c.plain_name.c_str(), num::fixed(least / base, 2).c_str());
  std::printf("%-12s %-10s %7s s  tree peak %5ld MiB (PSS %ld)  ratio %s  to the floor %s\n", c.name.c_str(),
              "kelvane", num::fixed(mine, 3).c_str(), ours_kib / 1024, ours_pss_kib / 1024,
              num::fixed(mine / base, 2).c_str(), num::fixed(mine / least, 2).c_str());
  const double alone = median(export_s);
  std::printf("%-12s %-10s %7s s  ratio %s  to the floor %s  (the export alone, as the self-test times it)\n",
              c.name.c_str(), "export", num::fixed(alone, 3).c_str(), num::fixed(alone / base, 2).c_str(),
              num::fixed(alone / least, 2).c_str());
  if (!ok_result(lines)) std::printf("%-12s the part was not good:\n%s\n", c.name.c_str(), read_all(lines).c_str());
  std::printf("%-12s children of one export: %s\n", c.name.c_str(), child_counts(bin, dir, value).c_str());
  fs::remove_all(parts);
}

double duration_of(const fs::path& ffprobe, const fs::path& file, const fs::path& dir) {
  auto out = dir / "duration.txt";
  run({ffprobe.string(), "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()}, {}, out);
  auto text = read_all(out);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return num::parse_f64(text).value_or(0);
}

// A MOV of about `mib` MiB: a short seed looped.
fs::path make_mov(const fs::path& bin, const fs::path& dir, const std::string& name, const std::string& size,
                  const std::string& rate, double seed_seconds, std::uint64_t mib) {
  auto ffmpeg = (bin / "ffmpeg").string();
  auto seed = dir / ("seed-" + name);
  run({ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000", "-t", num::fixed(seed_seconds, 3), "-vf", "noise=alls=8:allf=t",
       "-c:v", "libx264", "-preset", "ultrafast", "-b:v", rate, "-g", "25", "-bf", "2", "-c:a", "aac",
       seed.string()});
  auto seed_bytes = fs::exists(seed) ? fs::file_size(seed) : 0;
  auto source = dir / name;
  if (seed_bytes == 0) return source;
  auto loops = mib ? (mib * 1024 * 1024) / seed_bytes : 0;
  run({ffmpeg, "-v", "error", "-y", "-stream_loop", std::to_string(loops), "-i", seed.string(), "-map", "0", "-c",
       "copy", "-timecode", "10:00:00:00", source.string()});
  fs::remove(seed);
  return source;
}

// Frames of an IDR picture padded with filler data to `frame_bytes`.
fs::path make_mxf(const fs::path& dir, const std::string& name, std::uint64_t frames, std::size_t frame_bytes) {
  fx::CameraOptions o;
  o.frame_count = frames;
  std::string picture = fx::h264_idr_picture();
  if (frame_bytes > picture.size() + 5) {
    std::string filler = std::string("\x00\x00\x01\x0c", 4);  // filler data NAL unit
    filler.append(frame_bytes - picture.size() - filler.size() - 1, '\xff');
    filler.push_back('\x80');
    picture += filler;
  }
  for (std::uint64_t i = 0; i < o.frame_count; ++i) {
    fx::CameraFrame f;
    f.picture = picture;
    o.frames.push_back(std::move(f));
  }
  auto source = dir / name;
  fx::write_camera(o, source);
  return source;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = argc > 1 ? num::parse_u64(argv[1]).value_or(1024) : 1024;
  int rounds = argc > 2 ? static_cast<int>(num::parse_u64(argv[2]).value_or(3)) : 3;
  auto bin = tools::executable_folder();
  if (!bin) return 1;
  auto dir = fs::temp_directory_path() / ("kelvane-bench-export-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path ffprobe = fs::path(*bin) / "ffprobe";

  auto big_mov = make_mov(*bin, dir, "source.mov", "1920x1080", "60M", 4, mib * 5 / 4);
  auto short_mov = make_mov(*bin, dir, "short.mov", "640x360", "2M", 20, 0);
  auto big_mxf = make_mxf(dir, "C0001.MXF", mib * 5 / 4, 1024 * 1024);
  auto short_mxf = make_mxf(dir, "C0002.MXF", 100, 0);
  ::sync();

  const double d = duration_of(ffprobe, big_mov, dir);
  const double part = d * 0.8;
  std::printf("sources: %s MiB MOV of %s s, %s MiB MXF; parts of about %s MiB; %d rounds\n",
              std::to_string(fs::file_size(big_mov) >> 20).c_str(), num::fixed(d, 1).c_str(),
              std::to_string(fs::file_size(big_mxf) >> 20).c_str(), std::to_string(mib).c_str(), rounds);
  const double mxf_seconds = static_cast<double>(mib * 5 / 4) / 25;
  // The cp case copies bare bytes, which ffprobe cannot list: the floor
  // lists the same span of the clip.
  auto mxf_window = [](double from, double to) { return num::fixed(from, 3) + "%" + num::fixed(to, 3); };
  const auto mxf_part = dir / "part-bytes.MXF";
  // The part's bytes, a fifth of the clip off its two ends, as one file for cp.
  run({"/bin/dd", "if=" + big_mxf.string(), "of=" + mxf_part.string(), "bs=1M",
       "skip=" + std::to_string(mib / 8), "count=" + std::to_string(mib)});
  ::sync();
  const std::vector<Case> cases = {
      {"stream copy", "ffmpeg",
       {(fs::path(*bin) / "ffmpeg").string(), "-v", "error", "-y", "-ss", num::fixed(d * 0.1, 3), "-i",
        big_mov.string(), "-t", num::fixed(part, 6), "-map", "0", "-c", "copy", (dir / "plain.mov").string()},
       listing_of(*bin, dir / "plain.mov"), big_mov, d * 0.1, d * 0.9, dir / "plain.mov", true},
      {"native MXF", "cp+sync",
       {"/bin/sh", "-c", "cp '" + mxf_part.string() + "' '" + (dir / "copy.MXF").string() + "' && sync '" +
                             (dir / "copy.MXF").string() + "'"},
       listing_of(*bin, big_mxf, mxf_window(mxf_seconds * 0.1, mxf_seconds * 0.9)), big_mxf, mxf_seconds * 0.1,
       mxf_seconds * 0.9, dir / "copy.MXF"},
      {"short MOV", "ffmpeg",
       {(fs::path(*bin) / "ffmpeg").string(), "-v", "error", "-y", "-ss", "8", "-i", short_mov.string(), "-t", "4.4",
        "-map", "0", "-c", "copy", (dir / "plain-short.mov").string()},
       listing_of(*bin, dir / "plain-short.mov"), short_mov, 8, 12.4, dir / "plain-short.mov", true},
      {"short MXF", "cp+sync",
       {"/bin/sh", "-c", "cp '" + short_mxf.string() + "' '" + (dir / "copy2.MXF").string() + "' && sync '" +
                             (dir / "copy2.MXF").string() + "'"},
       listing_of(*bin, short_mxf, mxf_window(1, 1.6)), short_mxf, 1, 1.6, dir / "copy2.MXF"},
  };
  for (const auto& c : cases) compare(*bin, dir, c, rounds);
  fs::remove_all(dir);
  return 0;
}
