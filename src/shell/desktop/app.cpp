#include "shell/desktop/app.h"

#include "base/process.h"
#include "export/run.h"
#include "shell/desktop/bridge.h"
#include "shell/desktop/dialogs.h"
#include "main_thread/queue.h"
#include "shell/desktop/player_hook.h"
#include "shell/desktop/window.h"
#include "shell/env.h"
#include "shell/keys.h"
#include "shell/quit.h"
#include "shell/texts.h"

#include <X11/Xlib.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace shell::desktop {

namespace {

const app::Handle HANDLE{[](std::string_view event, const json::Value& payload) { send_event(event, payload); }};

// Ends the process without tearing down running threads: a running export
// is stopped and its half-written file deleted first.
[[noreturn]] void final_exit(int code) {
  export_::abort_and_clean();
  process::exit_now(code);
}

// An exit request; one without a code (a signal, the window closing) is
// held back while parts are pending. Main thread.
void request_exit(std::optional<int> code) {
  if (debug_enabled()) write_line(exit_request_line(code));
  if (!code && ask_before_quit(HANDLE)) return;
  final_exit(code.value_or(0));
}

// The Quit item, Ctrl+Q and the test-quit timer.
void quit_from_menu() {
  if (debug_enabled()) write_line(std::string(texts::quit_from_menu));
  if (!ask_before_quit(HANDLE)) request_exit(0);
}

// The close button, Close Window and the web view's close.
void close_requested() {
  if (debug_enabled()) write_line(std::string(texts::quit_window_close));
  if (ask_before_quit(HANDLE)) return;
  // The window goes, and with it the application: the exit request that
  // follows carries no code and passes, as nothing is pending.
  request_exit(std::nullopt);
}

// GDK ends the process on the spot when the X display goes away (a closed
// session, a crashed server); the part being written must go with it, as
// on every other way out.
int on_display_lost(Display*) {
  write_line(std::string(texts::display_lost));
  final_exit(1);
}

gboolean on_signal(gpointer) {
  request_exit(std::nullopt);
  return G_SOURCE_CONTINUE;
}

[[noreturn]] void stop(std::string_view message) {
  write_line(std::string(message));
  std::abort();
}

void start_test_quit_timer() {
  auto value = env_value(keys::test_quit_env);
  if (!value) return;
  const auto delay = test_quit_delay_s(*value);
  try {
    std::thread([delay] {
      std::this_thread::sleep_for(std::chrono::seconds(delay));
      main_thread::run(quit_from_menu);
    }).detach();
  } catch (const std::system_error&) {
    stop(texts::no_thread);
  }
}

}  // namespace

void run(const std::string& asset_base) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_signal, nullptr);
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(on_display_lost);

  Window* window = new Window();
  Host host;
  host.handle = HANDLE;
  host.exit = [](int code) { main_thread::run([code] { request_exit(code); }); };
  host.choose_clips = [window] { return choose_clips(window->window); };
  *window = build_window(host, asset_base, WindowActions{quit_from_menu, close_requested});

  start_test_quit_timer();
  if (auto player = start_player(HANDLE, window->overlay, GTK_WIDGET(window->view)); !player)
    write_line(fmt::format(fmt::runtime(texts::player_unavailable), player.error()));
  gtk_window_present(window->window);
  gtk_main();
  final_exit(0);
}

}  // namespace shell::desktop
