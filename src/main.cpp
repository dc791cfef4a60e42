// Kelvane: cuts parts out of camera clips without re-encoding.
//
// With KELVANE_SELFTEST set, the export without the window (kelvane-export)
// takes over before anything of the desktop exists, so CI and scripts can
// export without a display.
// Otherwise the page is checked, the asset server started, and the window
// runs until the user quits.
#include "base/files.h"
#include "base/identity.h"
#include "base/process.h"
#include "media/preview_scope.h"
#include "shell/asset_server.h"
#include "shell/desktop/app.h"
#include "shell/env.h"
#include "shell/keys.h"
#include "shell/page_files.h"
#include "shell/texts.h"
#include "tools/tools.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

// The export without the window is a program of its own beside this one.
// It takes this process's place (same process, same environment), so the
// desktop's libraries are not in memory during the export. Only a missing
// or broken installation comes back here.
[[noreturn]] void run_export_program() {
  const auto program = tools::locate(shell::keys::export_program);
  if (program) {
    char* const argv[] = {const_cast<char*>(program->c_str()), nullptr};
    ::execv(program->c_str(), argv);
  }
  const int err = errno;
  std::fputs(fmt::format(fmt::runtime(shell::texts::export_program_failed), shell::keys::export_program,
                         program ? files::system_text(err) : std::string(shell::texts::not_beside_us))
                 .c_str(),
             stderr);
  process::exit_now(1);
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
    process::exit_now(101);
  }
}

}  // namespace

int main() {
  // A tool that ends early must not end us with it.
  std::signal(SIGPIPE, SIG_IGN);
  if (shell::env_value(shell::keys::selftest_env)) run_export_program();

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
