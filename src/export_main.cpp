// kelvane-export: the export without the window. `kelvane` runs this
// program in its own place (exec, same process) when KELVANE_SELFTEST is
// set, so an export from a script carries none of the desktop's libraries:
// the window's toolkit, web view and player cost some 70 MiB in every
// process that loads them, touched or not.
#include "base/app.h"
#include "base/num.h"
#include "base/process.h"
#include "export/run.h"
#include "export/self_test.h"
#include "shell/env.h"
#include "shell/keys.h"

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

// An end the export did not ask for (a signal, the test-quit timer) must
// never read as success: the part being written is deleted and the exit
// code is 1.
[[noreturn]] void unasked_exit() {
  export_::abort_and_clean();
  process::exit_now(1);
}

void watch_signals(sigset_t signals) {
  int got = 0;
  sigwait(&signals, &got);
  unasked_exit();
}

// Libraries may start threads of their own before main, and those threads
// do not block the signals: one sent to the process may land there. A
// handler passes it on to the watcher, which has it blocked and is waiting
// for it; without one, the default action would end the process with the
// part half written.
pthread_t WATCHER;

void pass_to_watcher(int signal) { pthread_kill(WATCHER, signal); }

void test_quit_timer(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  unasked_exit();
}

[[noreturn]] void run_self_test(const std::string& value) {
  // Blocked here, before any thread of ours exists, so every one of them
  // inherits the mask and only the watcher receives them.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread watcher(watch_signals, signals);
  WATCHER = watcher.native_handle();
  watcher.detach();
  struct sigaction pass {};
  pass.sa_handler = pass_to_watcher;
  sigemptyset(&pass.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &pass, nullptr);
  if (auto quit = shell::env_value(shell::keys::test_quit_env)) {
    auto seconds = num::parse_f64(*quit);
    std::thread(test_quit_timer, seconds && *seconds >= 0 ? *seconds : 8.0).detach();
  }
  std::uint8_t code = 1;
  std::thread worker([&] { code = export_::self_test(app::Handle{}, value); });
  worker.join();
  process::exit_now(code);
}

}  // namespace

int main() {
  // A tool that ends early must not end us with it.
  std::signal(SIGPIPE, SIG_IGN);
  // Without the value, the self-test's own "not four pieces" answer (2).
  run_self_test(shell::env_value(shell::keys::selftest_env).value_or(""));
}
