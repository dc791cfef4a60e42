// Processes seen from outside, as a user's system sees them: children found
// through /proc, a copy held where it stopped itself, killed, and the
// kelvane executable started with its own environment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace faults {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<pid_t> children_of(pid_t parent);
std::string process_name(pid_t pid);

// Running or stopped: neither gone nor a zombie.
bool alive(pid_t pid);

// The first child of `parent` with this name, polled for up to `timeout`.
std::optional<pid_t> wait_for_child(pid_t parent, const std::string& name, std::chrono::milliseconds timeout);

// The children of `parent` with this name that are still alive.
std::vector<pid_t> live_children(pid_t parent, const std::string& name);

// Waits until `pid` has stopped itself with a file in `folder` holding
// bytes (a copy under copy_stops_when_written). False when it ended (or the
// time ran out) first.
bool held_after_writing(pid_t pid, const fs::path& folder, std::chrono::milliseconds timeout = 60s);

// The regular files below `folder` (none when it is gone).
std::vector<fs::path> files_below(const fs::path& folder);

// Starts a program with these variables added to the environment, its
// output and error going to `log`; the pid, or -1.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log);

// Waits for a started program: its exit code, 128 + signal after a signal.
int wait_exit(pid_t pid);

// The same for at most `timeout`: nothing when it has not ended by then.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout);

// The environment entries under which the ffmpeg that copies a part stops
// itself right after its first write into the part (a preloaded helper) and
// waits there for the test: a fault put in before it goes on lands while
// the copy runs, however short the copy and however busy the machine.
std::vector<std::string> copy_stops_when_written();

// While one lives, the copy of a part that this process starts stops
// itself after its first write into the part.
struct CopiesStopWhenWritten {
  CopiesStopWhenWritten();
  ~CopiesStopWhenWritten();
  CopiesStopWhenWritten(const CopiesStopWhenWritten&) = delete;
  CopiesStopWhenWritten& operator=(const CopiesStopWhenWritten&) = delete;
};

}  // namespace faults
