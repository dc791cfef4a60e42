#include "tools/tools.h"

#include "base/files.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tools {

namespace {

using Clock = std::chrono::steady_clock;

// How often an idle wait looks whether the child has ended: a child that
// left a grandchild holding its output open must still be noticed.
constexpr int poll_slice_ms = 50;

// True when the child has ended (it stays unreaped).
bool has_ended(pid_t pid) {
  siginfo_t info{};
  info.si_pid = 0;
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid == pid;
}

// Reads what is there now; false at the end of the pipe.
bool read_ready(int fd, std::string* into) {
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  if (into) into->append(buf, static_cast<std::size_t>(n));
  return true;
}

// Reads both pipes until both end, the child has ended and its pipes are
// empty, or the deadline passes; true when the deadline passed first.
bool pump_until(Child& child, Clock::time_point deadline, std::string& output) {
  int fds[2] = {child.stdout_fd, child.stderr_fd};
  bool ended = false;
  while (fds[0] >= 0 || fds[1] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return true;
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    const int ready = ::poll(p, 2, static_cast<int>(std::min<long long>(left, poll_slice_ms)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      // Nothing to read: once the child has ended, what is left is a
      // grandchild's, or nothing.
      if (ended) break;
      ended = has_ended(child.pid);
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || p[i].revents == 0) continue;
      if (!read_ready(fds[i], i == 0 ? &output : nullptr)) fds[i] = -1;
    }
  }
  return false;
}

}  // namespace

Result<LimitedRun> run_limited(const std::string& path, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit) {
  auto child = spawn(path, args);
  if (!child) return child.failure();
  LimitedRun run;
  run.timed_out = pump_until(*child, Clock::now() + limit, run.output);
  if (run.timed_out) ::kill(child->pid, SIGKILL);
  files::close_fd(child->stdout_fd);
  files::close_fd(child->stderr_fd);
  run.exited_zero = wait_exited_zero(child->pid) && !run.timed_out;
  return run;
}

}  // namespace tools
