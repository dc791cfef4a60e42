// Kelvane: cuts parts out of camera clips without re-encoding.
//
// With KELVANE_SELFTEST set, the export self-test runs before anything of
// the desktop exists, so CI and scripts can run it without a display.
#include "base/identity.h"
#include "base/num.h"
#include "base/text.h"
#include "export/run.h"
#include "export/self_test.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

// A variable counts as set when present with a valid Unicode value.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// Ends the process at once: the self-test's threads may still be running,
// so no static is torn down under them.
[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// An end the self-test did not ask for (a signal, the test-quit timer)
// must never read as success: the part being written is deleted and the
// exit code is 1.
[[noreturn]] void unasked_exit() {
  export_::abort_and_clean();
  finish(1);
}

void watch_signals(sigset_t signals) {
  int got = 0;
  sigwait(&signals, &got);
  unasked_exit();
}

void test_quit_timer(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  unasked_exit();
}

[[noreturn]] void run_self_test(const std::string& value) {
  // Blocked here, before any thread exists, so every thread inherits the
  // mask and only the watcher receives them.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread(watch_signals, signals).detach();
  if (auto quit = env_value("KELVANE_TEST_QUIT")) {
    auto seconds = num::parse_f64(*quit);
    std::thread(test_quit_timer, seconds && *seconds >= 0 ? *seconds : 8.0).detach();
  }
  std::uint8_t code = 1;
  std::thread worker([&] { code = export_::self_test(app::Handle{}, value); });
  worker.join();
  finish(code);
}

}  // namespace

int main() {
  // A tool that ends early must not end us with it.
  std::signal(SIGPIPE, SIG_IGN);
  if (auto selftest = env_value("KELVANE_SELFTEST")) run_self_test(*selftest);
  const std::string banner = std::string(app::NAME) + " " + std::string(app::VERSION) +
                             ": the window is not there yet; the core and its tests are built.\n";
  std::fputs(banner.c_str(), stderr);
  return 0;
}
