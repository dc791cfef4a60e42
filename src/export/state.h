// The engine's process-wide state and its event sender.
//
// One export runs at a time; the page's cancel and the application's exit
// reach it only through these statics.
#pragma once

#include "base/app.h"
#include "base/json.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace export_ {

// Set by a cancel, cleared at the start of every run.
extern std::atomic<bool> CANCEL;

// The process id of the running ffmpeg. The copy stores it after starting
// ffmpeg and clears it before ffmpeg is reaped, so the id held here always
// names our own child (running or not yet reaped), never a reused id.
struct RunningProcess {
  std::mutex lock;
  std::optional<std::uint32_t> pid;
};
extern RunningProcess RUNNING;

// The path of the part file being written, deleted when the application
// ends in the middle of a part.
struct CurrentOutput {
  std::mutex lock;
  std::optional<std::string> path;
};
extern CurrentOutput CURRENT_OUTPUT;

// Sends one event through the handle. Calls from any thread are sent one
// at a time, in the order they take the send lock; a failing sender is
// ignored.
void send_event(const app::Handle& handle, std::string_view event, const json::Value& payload);

// Sends "export-progress" with a Progress of these values.
void emit(const app::Handle& handle, std::string_view id, std::string_view phase, double fraction);

// Ends the running ffmpeg, if any, with SIGTERM, under the lock of RUNNING.
void terminate_running();

void set_current_output(const std::string& path);

}  // namespace export_
