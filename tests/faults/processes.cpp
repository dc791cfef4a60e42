/*
 * Watches, starts and reaps processes through /proc, posix_spawn and waitpid. State and parent
 * both come from one parser of /proc/PID/stat; the child searches scan the numeric entries of
 * /proc and filter by parent, then by name and state. A process may vanish between two reads, so a
 * failed read counts as gone, not as an error. Waits with a timeout poll against a steady-clock
 * deadline. A pid from start stays a zombie after its end until wait_exit reaps it.
 */
#include "faults/processes.h"

#include "support/support.h"
#include "tools/tools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace faults {

namespace {

// The fields of /proc/PID/stat after the name: state first, then the parent.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return {};
  // The name stands in parentheses and may itself hold blanks and parentheses, so only the last
  // one marks its end: "7 (a) b) S 3" gives S and 3.
  auto close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

char state_of(pid_t pid) {
  auto fields = stat_fields(pid);
  // 0 stands for a process that is gone or whose stat could not be read.
  return fields.empty() || fields[0].empty() ? 0 : fields[0][0];
}

}  // namespace

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    auto fields = stat_fields(pid);
    // Only direct children match; one that ended since the listing has no fields and is skipped.
    if (fields.size() > 1 && fields[1] == std::to_string(parent)) found.push_back(pid);
  }
  return found;
}

std::string process_name(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  // The kernel keeps at most 15 characters of the name here, so a longer name never compares
  // equal. A process that is gone gives an empty string.
  std::getline(f, name);
  return name;
}

bool alive(pid_t pid) {
  const char s = state_of(pid);
  return s != 0 && s != 'Z' && s != 'X';
}

std::optional<pid_t> wait_for_child(pid_t parent, const std::string& name, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    // Names are read afresh in each round: a child just forked bears its parent's name until it
    // executes its own program.
    for (pid_t pid : children_of(parent))
      if (process_name(pid) == name && alive(pid)) return pid;
    std::this_thread::sleep_for(200us);
  }
  return std::nullopt;
}

std::vector<pid_t> live_children(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  for (pid_t pid : children_of(parent))
    if (process_name(pid) == name && alive(pid)) found.push_back(pid);
  return found;
}

std::vector<fs::path> files_below(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) found.push_back(it->path());
  }
  return found;
}

namespace {

bool holds_bytes(const fs::path& folder) {
  for (const auto& f : files_below(folder)) {
    std::error_code ec;
    // On failure file_size returns the largest value, so the size alone would accept a file that
    // has just vanished; ec rules that out.
    if (fs::file_size(f, ec) > 0 && !ec) return true;
  }
  return false;
}

}  // namespace

bool held_after_writing(pid_t pid, const fs::path& folder, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    const char s = state_of(pid);
    if (s == 0 || s == 'Z' || s == 'X') return false;
    // Both must hold in the same round: a process stopped while the files are still empty is
    // polled on until the deadline.
    if (s == 'T' && holds_bytes(folder)) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
  // posix_spawn takes pointers to writable text, so they point into local copies, which must not
  // change or go before the call returns.
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  std::vector<std::string> vars = tools::environment_with(env);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Has to follow the open of 1: both streams then share one file offset and do not overwrite each
  // other in the log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // args[0] is taken as a path, with no search of PATH, so argv needs at least that one word.
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

namespace {

// A program killed by SIGKILL (9) gives 137.
int exit_code(int status) { return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status); }

}  // namespace

int wait_exit(pid_t pid) {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  return r == pid ? exit_code(status) : -1;
}

// Asks before it looks at the clock, so even a timeout of zero reaps a program that has already
// ended. -1 means the wait itself failed, as for a pid that was reaped before.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return exit_code(status);
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
}

namespace {

fs::path stop_copy_library() { return support::bin_dir() / "libstop_copy_when_written.so"; }

}  // namespace

std::vector<std::string> copy_stops_when_written() {
  // A sanitized kelvane would refuse to start with a library loaded before
  // its sanitizer's own.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  // The added option stands last, so it overrides the same option in an inherited value.
  return {"LD_PRELOAD=" + stop_copy_library().string(),
          std::string("ASAN_OPTIONS=") + (inherited ? inherited : "") + ":verify_asan_link_order=0"};
}

// The tools this process starts are Debian's own, never sanitized: the
// preload is all they need.
CopiesStopWhenWritten::CopiesStopWhenWritten() { ::setenv("LD_PRELOAD", stop_copy_library().c_str(), 1); }

// Removes the variable outright, so only one of these should live at a time: the end of either
// ends the effect of both.
CopiesStopWhenWritten::~CopiesStopWhenWritten() { ::unsetenv("LD_PRELOAD"); }

}  // namespace faults
