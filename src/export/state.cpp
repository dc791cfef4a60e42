/*
 * Defines the statics through which a running export is reached from outside, and the functions
 * that use them. The process id and the output path each have a lock of their own; the cancel flag
 * is atomic and needs none.
 */
#include "export/state.h"

#include "export/keys.h"
#include "export/records.h"

#include <csignal>
#include <sys/types.h>

namespace export_ {

std::atomic<bool> CANCEL{false};
RunningProcess RUNNING;
CurrentOutput CURRENT_OUTPUT;

namespace {
std::mutex send_lock;
}

void send_event(const app::Handle& handle, std::string_view event, const json::Value& payload) {
  // Held during the send itself and not recursive, so a sender must not call send_event again on
  // the same thread.
  std::lock_guard<std::mutex> hold(send_lock);
  try {
    app::send(handle, event, payload);
  } catch (...) {
    // A sender that fails must not stop the export.
  }
}

void emit(const app::Handle& handle, std::string_view id, std::string_view phase, double fraction) {
  Progress p{std::string(id), std::string(phase), fraction};
  send_event(handle, keys::progress_event, to_json(p));
}

void terminate_running() {
  std::lock_guard<std::mutex> hold(RUNNING.lock);
  if (RUNNING.pid) ::kill(static_cast<pid_t>(*RUNNING.pid), SIGTERM);
}

void set_current_output(const std::string& path) {
  std::lock_guard<std::mutex> hold(CURRENT_OUTPUT.lock);
  CURRENT_OUTPUT.path = path;
}

}  // namespace export_
