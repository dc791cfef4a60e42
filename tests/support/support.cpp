/*
 * Gives tests scratch folders, file helpers and a way to run programs while capturing both output
 * streams. The ffmpeg and ffprobe helpers build an argument list, hand it to run() and, where they
 * return data, cut the captured text into rows or frames. Tool paths and the sample media folder
 * are fixed at compile time through macros. decode_frames and make_clip record a gtest failure
 * themselves when ffmpeg does not exit 0.
 */
#include "support/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <charconv>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace support {

// create_directory returns false for a folder that already exists, so the loop takes a name only
// if this call made it. The process id, the shared counter and the random number keep names apart
// between processes, objects and runs.
TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  for (;;) {
    auto candidate = fs::temp_directory_path() /
                     ("kelvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                      std::to_string(rd() % 100000));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path = candidate;
      return;
    }
  }
}

// Uses the error_code overloads throughout, because an exception leaving a destructor would end
// the test program.
TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again first: tests chmod folders read-only.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Deleting an entry needs write permission on its folder, so only folders are changed, each
    // before the iterator steps into it. Links are passed over because permissions() would follow
    // them to a folder that may lie outside this one.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path, ec);
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string file_digest(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return "missing";
  std::uint64_t h = 0xcbf29ce484222325ull;
  std::vector<char> chunk(1 << 20);
  // The last read usually comes up short and sets the stream's fail state, but gcount() still
  // tells how many bytes arrived, so they are hashed before the loop ends. An empty file keeps the
  // starting value and gives cbf29ce484222325.
  while (f) {
    f.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    for (std::streamsize i = 0; i < f.gcount(); ++i) {
      // Without the unsigned cast a byte such as 0xff could be sign-extended and flip the upper
      // bits of the hash too.
      h ^= static_cast<unsigned char>(chunk[static_cast<std::size_t>(i)]);
      h *= 0x100000001b3ull;
    }
  }
  // Sixteen hexadecimal digits and the closing null.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

void make_executable(const fs::path& p) {
  // Sets mode 0750, whatever it was before.
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
}

int run(const std::vector<std::string>& argv, std::string* out, std::string* err) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile; the copies that dup2
  // makes as 1 and 2 stay open in the child.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> args;
  // posix_spawn wants writable char pointers. They point into `copy`, which must stay unchanged
  // until the spawn is done.
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  // Takes args[0] as a path; PATH is not searched.
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  std::string o, e;
  int fds[2] = {out_pipe[0], err_pipe[0]};
  char buf[65536];
  // Both pipes are read as output arrives, since a child blocked on one full pipe would never
  // finish the other. The end of each can be seen only because the parent's write ends were closed
  // above.
  while (fds[0] >= 0 || fds[1] >= 0) {
    // poll() ignores a negative descriptor, so a finished pipe can stay in the array.
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a hang-up without data must also reach read(), which
      // then returns 0.
      if (fds[i] < 0 || !p[i].revents) continue;
      ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i]);
        fds[i] = -1;
      } else {
        (i == 0 ? o : e).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  if (out) *out = o;
  if (err) *err = e;
  // Checked only here so that a failed start also goes through the loop, which closes both read
  // ends.
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

fs::path bin_dir() { return KELVANE_BIN_DIR; }
fs::path ffmpeg() { return bin_dir() / "ffmpeg"; }
fs::path ffprobe() { return bin_dir() / "ffprobe"; }

std::vector<std::vector<std::string>> probe_packets(const fs::path& file, const std::string& stream,
                                                    const std::string& entries) {
  std::string out;
  // p=0 drops the section name, so each row starts with a value.
  run({ffprobe().string(), "-v", "error", "-select_streams", stream, "-show_entries", "packet=" + entries, "-of",
       "csv=p=0", file.string()},
      &out);
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    rows.push_back(std::move(cells));
  }
  return rows;
}

std::optional<fs::path> shared_media(const std::string& name) {
  fs::path p = fs::path(KELVANE_SHARED_MEDIA) / name;
  std::error_code ec;
  if (!fs::exists(p, ec)) return std::nullopt;
  return p;
}

std::vector<DecodedFrame> decode_frames(const std::vector<std::string>& input_args,
                                        const std::vector<std::string>& maps, std::string* err) {
  std::vector<std::string> argv = {ffmpeg().string(), "-v", "error", "-nostdin"};
  argv.insert(argv.end(), input_args.begin(), input_args.end());
  for (const auto& m : maps) argv.insert(argv.end(), {"-map", m});
  argv.insert(argv.end(), {"-f", "framemd5", "-"});
  std::string out, errors;
  // EXPECT rather than ASSERT, which can't be used in a function that returns a value.
  EXPECT_EQ(run(argv, &out, &errors), 0) << errors;
  if (err) *err = errors;
  // stream, dts, pts, duration, size, hash
  std::vector<DecodedFrame> frames;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) {
      // framemd5 pads its columns with spaces. A line "0, 0, 0, 1, 6220800, ab12" gives stream 0,
      // size "6220800" and hash "ab12".
      const auto first = cell.find_first_not_of(' ');
      fields.push_back(first == std::string::npos ? "" : cell.substr(first));
    }
    if (fields.size() != 6) continue;
    std::size_t stream = 0;
    std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), stream);
    frames.push_back(DecodedFrame{stream, fields[4], fields[5]});
  }
  return frames;
}

bool make_clip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ffmpeg().string(), "-v", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string err;
  int rc = run(argv, nullptr, &err);
  EXPECT_EQ(rc, 0) << "ffmpeg failed: " << err;
  return rc == 0;
}

}  // namespace support
