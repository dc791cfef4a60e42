/*
 * Starts helper programs with fork and exec, captures their output and reaps them. spawn prepares
 * the argument and environment arrays, forks, and learns over a third pipe whether exec worked, so
 * a bad path comes back as a failure and not as an exit status. run takes the child from spawn,
 * drains both pipes through detail::pump and only then waits, since a child blocked on a full pipe
 * would not end. Whoever calls spawn directly owns the pid and both read ends, and must reap the
 * one and close the others.
 */
#include "tools/tools.h"

#include "base/files.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tools {

namespace {

// Writes all of `bytes` to fd, async-signal-safe (used in the child).
void write_all(int fd, const void* bytes, std::size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    // write may take fewer bytes than asked, so the next round goes on where this one stopped.
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void exec_child(const char* path, char* const argv[], char* const envp[], int out_w, int err_w,
                             int report_w, pid_t parent) {
  // Tools die with the application, so no ffmpeg outlives a crash.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Had the parent died before the prctl call, no death signal would come; by then the child has
  // been adopted, so its parent pid no longer matches.
  if (::getppid() != parent) ::_exit(127);
  // We ignore SIGPIPE; ignored dispositions survive exec, the tools
  // expect the default.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  // The signal mask survives exec too: a signal blocked in the forking thread would stay blocked
  // in the tool.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int err = 0;
  if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_w, 1) < 0 || ::dup2(err_w, 2) < 0) {
    err = errno;
  } else {
    ::execve(path, argv, envp);
    err = errno;
  }
  // So few bytes go into a pipe in one piece, which lets the parent treat a full int as the whole
  // report.
  write_all(report_w, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

std::vector<std::string> environment_with(const std::vector<std::string>& entries) {
  std::vector<std::string> all = entries;
  auto replaced = [&](std::string_view inherited) {
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) {
      const auto eq = e.find('=');
      // The '=' is part of the comparison: "PATH=/x" replaces "PATH=/bin" but leaves "PATHEXT=1"
      // alone. An entry without '=' replaces nothing, though it is still passed on.
      return eq != std::string::npos && inherited.size() > eq && inherited.compare(0, eq + 1, e, 0, eq + 1) == 0;
    });
  };
  for (char** e = environ; e && *e; ++e)
    if (!replaced(*e)) all.emplace_back(*e);
  return all;
}

json::Value to_json(const ToolsStatus& s) {
  json::Value v = json::Value::object();
  v["ffmpeg"] = json::optional(s.ffmpeg);
  v["ffprobe"] = json::optional(s.ffprobe);
  return v;
}

std::optional<std::string> executable_folder() {
  std::string buf(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink does not report a cut-off path, so a result that fills the buffer is not believed:
    // 4096 bytes returned means another try with 8192.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  const auto slash = buf.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // For "/tool" the only slash is at 0, and cutting there would leave an empty folder name.
  return slash == 0 ? std::string("/") : buf.substr(0, slash);
}

std::optional<std::string> locate_in(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  struct stat st {};
  // Execute permission is not looked at, so a file lacking it is found here and fails later in
  // spawn.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

std::optional<std::string> locate(std::string_view name) {
  auto folder = executable_folder();
  if (!folder) return std::nullopt;
  return locate_in(*folder, name);
}

ToolsStatus tools_status() {
  ToolsStatus s;
  // The lossy copy is for showing: a folder name may hold bytes that are not UTF-8, and the
  // changed text would then not name the file. Take the path to run from locate.
  if (auto p = locate(ffmpeg_name)) s.ffmpeg = text::utf8_lossy(*p);
  if (auto p = locate(ffprobe_name)) s.ffprobe = text::utf8_lossy(*p);
  return s;
}

Result<Child> spawn(const std::string& path, const std::vector<std::string>& args,
                    const std::vector<std::string>& environment) {
  const auto start_failure = [&](int err) {
    return fail(fmt::format(fmt::runtime(texts::could_not_start), text::utf8_lossy(path), files::system_text(err)));
  };
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(path);
  storage.insert(storage.end(), args.begin(), args.end());
  // These pointers aim into the strings of storage, which must not grow or change from here until
  // the fork.
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Made before the fork: the child may only call async-signal-safe code.
  std::vector<std::string> env_storage = environment_with(environment);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    // Saved first, as the closes below may change errno.
    int e = errno;
    for (int* p : {out, err, report}) files::close_fd(p[0]), files::close_fd(p[1]);
    return start_failure(e);
  }
  // Taken before the fork, so that the child can tell whether its parent is still the same
  // process.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(path.c_str(), argv.data(), envp.data(), out[1], err[1], report[1], parent);
  const int fork_errno = errno;
  // The parent must give up its copies of the write ends, or the reads below and in pump would
  // wait forever for an end of the pipe.
  files::close_fd(out[1]);
  files::close_fd(err[1]);
  files::close_fd(report[1]);
  if (pid < 0) {
    files::close_fd(out[0]);
    files::close_fd(err[0]);
    files::close_fd(report[0]);
    return start_failure(fork_errno);
  }
  // The report pipe closes on a successful exec; an errno arrives otherwise.
  int child_errno = 0;
  ssize_t n;
  do n = ::read(report[0], &child_errno, sizeof child_errno);
  while (n < 0 && errno == EINTR);
  files::close_fd(report[0]);
  // The set-up or the exec failed. The child is on its way out with 127 and is reaped here,
  // because the caller gets no pid to wait for.
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    files::close_fd(out[0]);
    files::close_fd(err[0]);
    wait_exited_zero(pid);
    return start_failure(child_errno);
  }
  return Child{pid, out[0], err[0]};
}

std::optional<int> wait_status(pid_t pid) {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  if (r != pid) return std::nullopt;
  return status;
}

// A child killed by a signal counts as false, and so does one that could not be reaped.
bool wait_exited_zero(pid_t pid) {
  const auto status = wait_status(pid);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

namespace detail {

// Closes both descriptors itself, so the caller must not use them afterwards. The chunk given to
// `out` lies in a local buffer that the next read overwrites: copy what is to be kept.
void pump(int stdout_fd, int stderr_fd, void (*out)(void*, std::string_view), void* out_ctx,
          std::string& err_bytes) {
  // poll passes over negative descriptors, so a pipe that has ended drops out while the other is
  // still read.
  int fds[2] = {stdout_fd, stderr_fd};
  char buf[65536];
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up sets revents as well, although only POLLIN was asked for; the read then yields
      // the remaining bytes or the end.
      if (fds[i] < 0 || p[i].revents == 0) continue;
      ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        files::close_fd(fds[i]);
        continue;
      }
      std::string_view chunk(buf, static_cast<std::size_t>(n));
      if (i == 0)
        out(out_ctx, chunk);
      else
        err_bytes.append(chunk);
    }
  }
  files::close_fd(fds[0]);
  files::close_fd(fds[1]);
}

}  // namespace detail

std::string error_tail(std::string_view stderr_bytes, bool skip_blank) {
  auto lines = text::split_lines(stderr_bytes);
  std::string joined;
  int taken = 0;
  for (auto it = lines.rbegin(); it != lines.rend() && taken < 3; ++it) {
    // A line passed over does not use up one of the three places; without skip_blank it does.
    // Lines a, b, c, d give "d | c | b".
    if (skip_blank && text::trim(*it).empty()) continue;
    if (taken > 0) joined += " | ";
    joined += *it;
    ++taken;
  }
  return joined;
}

Result<std::string> run(const std::string& path, const std::vector<std::string>& args,
                        const std::vector<std::string>& environment) {
  auto child = spawn(path, args, environment);
  if (!child) return child.failure();
  std::string output;
  auto done = drain_and_wait(*child, [&](std::string_view chunk) { output.append(chunk); });
  // The output gathered so far is dropped on failure, and the text is empty when the tool wrote
  // nothing to standard error.
  if (!done.exited_zero) return fail(error_tail(done.stderr_bytes));
  return output;
}

}  // namespace tools
