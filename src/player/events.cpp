#include "player/events.h"

#include "base/num.h"
#include "player/keys.h"
#include "player/mpv_calls.h"
#include "player/state.h"
#include "player/texts.h"
#include "player/view.h"

#include <mpv/client.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

namespace player {

namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

void send(std::string_view event, const json::Value& payload) {
  if (const app::Handle* app = app_handle()) app::send(*app, event, payload);
}

void on_file_loaded() {
  FORCE_DRAW = true;
  emit_state();
  if (app_handle() == nullptr) return;
  send(keys::player_loaded, json::Value(get_double(keys::duration).value_or(0)));
}

void send_failure(const std::string& path, const std::string& error) {
  json::Value payload = json::Value::object();
  payload["path"] = path;
  payload["error"] = error;
  send(keys::player_failed, payload);
}

// The last load's file could not be opened: the page is told, as it would
// be of a refused load.
void on_end_file(const mpv_event& event) {
  const auto* ended = static_cast<const mpv_event_end_file*>(event.data);
  if (ended == nullptr || ended->reason != MPV_END_FILE_REASON_ERROR) return;
  Load load = last_load();
  if (ended->playlist_entry_id != load.entry) return;
  send_failure(load.path, check(ended->error, keys::loadfile).error());
}

// The first restart of a file comes once its first picture is ready, or
// once libmpv gave up on its video: a file of the last load that has shown
// no picture by then shows none at all.
void on_first_restart(std::int64_t entry) {
  if (get_double(keys::video_out_width).has_value()) return;
  Load load = last_load();
  if (entry == load.entry) send_failure(load.path, std::string(texts::no_picture));
}

void on_property_change(const mpv_event& event, Thinning& thinning) {
  const auto* property = static_cast<const mpv_event_property*>(event.data);
  std::string_view name = property && property->name ? property->name : "";
  if (name == keys::pause) redraw_once();  // the picture the player stops at
  if (should_emit(thinning, name, now_ns())) emit_state();
}

}  // namespace

json::Value to_json(const PlayerState& s) {
  json::Value v = json::Value::object();
  v["time"] = s.time;
  v["duration"] = s.duration;
  v["paused"] = s.paused;
  v["eof"] = s.eof;
  return v;
}

PlayerState read_state() {
  PlayerState s;
  s.time = get_double(keys::time_pos).value_or(0);
  s.duration = get_double(keys::duration).value_or(0);
  s.paused = get_flag(keys::pause).value_or(true);
  s.eof = get_flag(keys::eof_reached).value_or(false);
  return s;
}

bool should_emit(Thinning& thinning, std::string_view property, std::int64_t now_ns) {
  if (property == keys::time_pos && now_ns - thinning.last_emit_ns < time_gap_ns) return false;
  thinning.last_emit_ns = now_ns;
  return true;
}

void emit_state() {
  if (app_handle() == nullptr) return;
  send(keys::player_state, to_json(read_state()));
}

void event_loop() {
  // A second in the past, so the first change of "time-pos" is always sent.
  Thinning thinning{now_ns() - 1'000'000'000};
  // The file libmpv is playing (its playlist entry) and whether its first
  // restart was seen.
  std::int64_t playing = 0;
  bool restarted = true;
  while (mpv_handle* mpv = MPV.load()) {
    const mpv_event* event = mpv_wait_event(mpv, 0.25);
    switch (event->event_id) {
      case MPV_EVENT_SHUTDOWN:
        return;
      case MPV_EVENT_START_FILE:
        if (const auto* started = static_cast<const mpv_event_start_file*>(event->data)) {
          playing = started->playlist_entry_id;
          restarted = false;
        }
        break;
      case MPV_EVENT_END_FILE:
        on_end_file(*event);
        emit_state();
        break;
      case MPV_EVENT_PLAYBACK_RESTART:
        redraw_once();  // the picture a seek or a load arrived at
        if (!std::exchange(restarted, true)) on_first_restart(playing);
        emit_state();
        break;
      case MPV_EVENT_FILE_LOADED:
        on_file_loaded();
        break;
      case MPV_EVENT_PROPERTY_CHANGE:
        on_property_change(*event, thinning);
        break;
      default:
        break;
    }
  }
}

std::string debug_line() {
  LastFbo fbo = last_fbo();
  return fmt::format(fmt::runtime(texts::debug_line), bool_text(RENDER.load() != nullptr), FRAMES.load(), fbo.fbo,
                     fbo.width, fbo.height, bool_text(AREA.load() != nullptr), get_string(keys::filename),
                     num::fixed(get_double(keys::time_pos).value_or(-1), 2),
                     bool_text(get_flag(keys::pause).value_or(true)), get_string(keys::hwdec_current),
                     get_string(keys::width), get_string(keys::height), get_string(keys::pixel_format),
                     get_string(keys::frame_drops));
}

void debug_loop() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::string line = debug_line();
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

}  // namespace player
