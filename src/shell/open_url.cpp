#include "shell/open_url.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace shell {

namespace {

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<void> open_in_browser(const std::string& url, const char* opener) {
  std::string program = opener;
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = -1;
  // glibc's posix_spawn reports a failed exec as its own error.
  int err = ::posix_spawn(&pid, opener, nullptr, nullptr, argv, environ);
  if (err != 0) return fail(std::error_code(err, std::generic_category()).message());
  try {
    std::thread(reap, pid).detach();
  } catch (const std::system_error&) {
    // No thread for the wait. Waiting here could hold the caller for as
    // long as a browser started in the foreground runs; the opener is left
    // unreaped instead, which costs one process table entry.
  }
  return ok();
}

}  // namespace shell
