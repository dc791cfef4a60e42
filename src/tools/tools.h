// The tool runner: finds ffprobe and ffmpeg next to our own executable and
// runs them without a shell, standard input from the null device, both
// output pipes captured.
#pragma once

#include "base/json.h"
#include "base/result.h"

#include <sys/types.h>

#include <chrono>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

inline constexpr std::string_view ffprobe_name = "ffprobe";
inline constexpr std::string_view ffmpeg_name = "ffmpeg";

namespace texts {
inline constexpr std::string_view missing_ffprobe = "The app's own ffprobe is missing; please reinstall Kelvane";
inline constexpr std::string_view missing_ffmpeg = "The app's own ffmpeg is missing; please reinstall Kelvane";
inline constexpr std::string_view could_not_start = "Could not start {}: {}";
}  // namespace texts

struct ToolsStatus {
  std::optional<std::string> ffmpeg;
  std::optional<std::string> ffprobe;
};
json::Value to_json(const ToolsStatus& s);

// The folder of the running executable, or nothing when it can't be told.
std::optional<std::string> executable_folder();
// `folder`/`name` when that is a regular file (a link to one counts).
std::optional<std::string> locate_in(const std::string& folder, std::string_view name);
// A tool next to the running executable, and nowhere else.
std::optional<std::string> locate(std::string_view name);

// Environment entries for a tool that moves many large packets (a stream
// copy, a packet listing of a whole part): glibc's allocator otherwise
// maps, faults in and gives back fresh memory for nearly every picture
// of a high-rate stream. The price is a few MiB more of heap. One arena:
// a copy from two inputs reads each on a thread of its own, and every
// thread's arena would keep its high-water mark (14 MiB more, no faster).
inline const std::vector<std::string> large_packets_environment = {
    "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=67108864:glibc.malloc.trim_threshold=268435456:"
    "glibc.malloc.arena_max=1"};

// This process's environment with `entries` (NAME=value) in place of
// the inherited entries of the same names: what a started child gets.
std::vector<std::string> environment_with(const std::vector<std::string>& entries);

// Runs a tool to its end. The value is all of its standard output (exit
// status 0); any other end fails with the tail of its error output.
// `environment` entries (NAME=value) replace the tool's inherited ones.
Result<std::string> run(const std::string& path, const std::vector<std::string>& args,
                        const std::vector<std::string>& environment = {});

ToolsStatus tools_status();

// A started child process whose output pipes the caller reads itself.
// Every descriptor we create is close-on-exec, so parallel runs never
// hold each other's pipes open; the child dies with this process.
struct Child {
  pid_t pid = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};
Result<Child> spawn(const std::string& path, const std::vector<std::string>& args,
                    const std::vector<std::string>& environment = {});

// Reads both pipes of a child to their end (neither may stall it) and
// waits for it. `on_stdout` sees each chunk of standard output as it
// arrives; standard error is collected and returned.
struct Finished {
  std::string stderr_bytes;
  bool exited_zero = false;  // ended normally with code 0
};
template <class F>
Finished drain_and_wait(Child child, F&& on_stdout);

// A tool run with a time limit: its standard output so far and how it
// ended. A child past its limit is killed; a child that dies by a signal
// or ends with a failure status is told apart from one that exited with 0.
struct LimitedRun {
  std::string output;
  bool exited_zero = false;  // ended normally with code 0, within the limit
  bool timed_out = false;    // killed at the limit
};
// Runs a tool for at most `limit` and reaps it on this thread whatever
// happens; fails only when it cannot be started. Its error output is read
// and dropped.
Result<LimitedRun> run_limited(const std::string& path, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit);

// The last three lines of an error output, newest first, joined by " | ".
// With `skip_blank`, empty lines are passed over before taking them.
std::string error_tail(std::string_view stderr_bytes, bool skip_blank = false);

// Waits for a child, through interrupted waits; its wait status, or
// nothing when it could not be reaped.
std::optional<int> wait_status(pid_t pid);

// Waits for a child; true when it ended normally with code 0.
bool wait_exited_zero(pid_t pid);

namespace detail {
// Polls both descriptors until both reach their end; calls out(chunk)
// for standard output and err(chunk) for standard error.
void pump(int stdout_fd, int stderr_fd, void (*out)(void*, std::string_view), void* out_ctx,
          std::string& err_bytes);
}  // namespace detail

template <class F>
Finished drain_and_wait(Child child, F&& on_stdout) {
  Finished done;
  auto thunk = [](void* ctx, std::string_view chunk) { (*static_cast<F*>(ctx))(chunk); };
  detail::pump(child.stdout_fd, child.stderr_fd, thunk, &on_stdout, done.stderr_bytes);
  done.exited_zero = wait_exited_zero(child.pid);
  return done;
}

}  // namespace tools
