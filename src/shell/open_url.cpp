#include "shell/open_url.h"

#include "tools/tools.h"

#include <spawn.h>

#include <future>
#include <system_error>
#include <thread>

extern char** environ;

namespace shell {

namespace {

// Starts the opener and, on the same thread, waits for it: a child is
// reaped by the thread that started it.
void spawn_and_reap(std::string opener, std::string url, std::promise<int> started) {
  char* argv[] = {opener.data(), url.data(), nullptr};
  pid_t pid = -1;
  // glibc's posix_spawn reports a failed exec as its own error.
  int err = ::posix_spawn(&pid, opener.c_str(), nullptr, nullptr, argv, environ);
  started.set_value(err);
  if (err != 0) return;
  (void)tools::wait_status(pid);
}

}  // namespace

Result<void> open_in_browser(const std::string& url, const char* opener) {
  std::promise<int> started;
  auto spawned = started.get_future();
  try {
    std::thread(spawn_and_reap, std::string(opener), url, std::move(started)).detach();
  } catch (const std::system_error& e) {
    return fail(e.code().message());
  }
  // Only the start is awaited; what the opener does later is not observed.
  if (int err = spawned.get(); err != 0) return fail(std::error_code(err, std::generic_category()).message());
  return ok();
}

}  // namespace shell
