#include "player/player.h"

#include "base/text.h"
#include "player/events.h"
#include "player/keys.h"
#include "player/mpv_calls.h"
#include "player/state.h"
#include "player/texts.h"
#include "player/view.h"

#include <mpv/client.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace player {

namespace {

void set_options(mpv_handle* mpv) {
  for (const auto& option : keys::options) {
    int status = mpv_set_option_string(mpv, cstr(option.name).c_str(), cstr(option.value).c_str());
    if (status < 0) {
      std::string line = fmt::format(fmt::runtime(texts::option_failed), option.name, option.value, status);
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
}

void observe_properties(mpv_handle* mpv) {
  for (const auto& p : keys::observed)
    mpv_observe_property(mpv, p.reply_id, cstr(p.name).c_str(), mpv_format(p.format));
}

// Four window snapshots, 5 seconds apart: prefix1.png to prefix4.png.
void snapshot_loop(const std::string& prefix) {
  for (int n = 1; n <= 4; ++n) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    snapshot(fmt::format(fmt::runtime(texts::snapshot_path), prefix, n));
  }
}

Result<void> without_player() { return fail(std::string(texts::not_available)); }

}  // namespace

Result<void> setup(const app::Handle& app) {
  set_app_handle(app);
  mpv_handle* mpv = mpv_create();
  if (mpv == nullptr) return fail(std::string(texts::not_created));
  set_options(mpv);
  // A handle that failed to start is left unused: the player stays absent.
  if (auto started = check(mpv_initialize(mpv), texts::start); !started) return started;
  observe_properties(mpv);
  MPV = mpv;
  spawn_thread(event_loop);
  if (env_value(keys::env_debug)) spawn_thread(debug_loop);
  if (auto prefix = env_value(keys::env_snapshot)) spawn_thread([p = *prefix] { snapshot_loop(p); });
  return ok();
}

// The video area makes its render context as it is realised: without one
// (no OpenGL on this display, or libmpv refused it) nothing could show.
bool available() { return MPV.load() != nullptr && AREA.load() != nullptr && RENDER.load() != nullptr; }

std::string_view seek_offset_for(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (auto ts : keys::transport_stream_extensions)
    if (text::iequals(extension, ts)) return keys::transport_stream_seek_offset;
  return keys::precise_seek_offset;
}

Result<void> load(const std::string& path, double start_s) {
  if (MPV.load() == nullptr) return without_player();
  set_string(keys::start, six_decimals(start_s));
  // Set before the load: the seek to the start position needs it already.
  set_string(keys::seek_offset, seek_offset_for(path));
  auto loaded = start_load(path, [&path] {
    return command_answering({std::string(keys::loadfile), path, std::string(keys::replace)},
                             keys::playlist_entry_id);
  });
  if (loaded) set_string(keys::pause, keys::yes);
  return loaded;
}

Result<void> seek(double t_s, bool exact) {
  return command({std::string(keys::seek), six_decimals(t_s),
                  std::string(exact ? keys::absolute_exact : keys::absolute_keyframes)});
}

Result<void> pause(bool paused) {
  if (MPV.load() == nullptr) return without_player();
  if (!paused && get_flag(keys::eof_reached).value_or(false)) {
    // Held at the last frame after the end: resuming starts from the top.
    auto rewound = command({std::string(keys::seek), "0", std::string(keys::absolute_exact)});
    if (!rewound) return rewound;
  }
  return check(set_string(keys::pause, paused ? keys::yes : keys::no), texts::pause);
}

Result<void> step(bool forward) {
  return command({std::string(forward ? keys::frame_step : keys::frame_back_step)});
}

Result<void> stop() { return command({std::string(keys::stop)}); }

double time() { return get_double(keys::time_pos).value_or(0); }

}  // namespace player
