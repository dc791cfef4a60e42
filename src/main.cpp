// Kelvane: cuts parts out of camera clips without re-encoding.
//
// With KELVANE_SELFTEST set, the export self-test runs before anything of
// the desktop exists, so CI and scripts can run it without a display.
// Otherwise the page is checked, the asset server started, and the window
// runs until the user quits.
#include "base/identity.h"
#include "base/num.h"
#include "export/run.h"
#include "export/self_test.h"
#include "media/preview_scope.h"
#include "shell/asset_server.h"
#include "shell/desktop/app.h"
#include "shell/env.h"
#include "shell/keys.h"
#include "shell/page_files.h"
#include "shell/texts.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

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

// Libraries start threads of their own before main (JavaScriptCore does),
// and those threads do not block the signals: one sent to the process may
// land there. A handler passes it on to the watcher, which has it blocked
// and is waiting for it; without one, the default action would end the
// process with the part half written.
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
  finish(code);
}

[[noreturn]] void stop(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::abort();
}

// The application context (the page compiled into the program) is checked
// on a thread with an 8 MiB stack; a page that is missing or damaged ends
// the process with code 101.
void check_context() {
  static Result<void> checked = ok();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  auto body = [](void*) -> void* {
    checked = shell::check_page_files(shell::page_files());
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, nullptr) != 0) stop(std::string(shell::texts::no_context_thread));
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!checked) {
    std::fputs(fmt::format(fmt::runtime(shell::texts::context_failed), checked.error()).c_str(), stderr);
    finish(101);
  }
}

}  // namespace

int main() {
  // A tool that ends early must not end us with it.
  std::signal(SIGPIPE, SIG_IGN);
  if (auto selftest = shell::env_value(shell::keys::selftest_env)) run_self_test(*selftest);

  check_context();
  auto assets = shell::start_asset_server(media::preview_admitted);
  if (!assets) stop(fmt::format(fmt::runtime(shell::texts::build_failed), assets.error()));

  // The window class and the desktop file share the application id.
  g_set_prgname(std::string(app::ID).c_str());
  gdk_set_program_class(std::string(app::ID).c_str());
  g_set_application_name(std::string(app::NAME).c_str());
  if (!gtk_init_check(nullptr, nullptr))
    stop(fmt::format(fmt::runtime(shell::texts::build_failed), shell::texts::no_display));
  // GTK took the user's locale for everything; numbers stay in the C form
  // (libmpv refuses to start otherwise, and no number may get a comma).
  std::setlocale(LC_NUMERIC, "C");
  gtk_window_set_default_icon_name(std::string(app::ID).c_str());
  shell::desktop::run(*assets);
}
