// The player's process-wide state. Everything starts empty, is set once
// (or counted) as the player comes up, and lives until the process ends.
#pragma once

#include "base/app.h"
#include "base/result.h"
#include "player/player.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct mpv_handle;
struct mpv_render_context;

namespace player {

// The application handle; the first one given to setup stays.
const app::Handle* app_handle();
void set_app_handle(const app::Handle& app);

// The libmpv handle: the player exists exactly when it is set.
extern std::atomic<mpv_handle*> MPV;
// libmpv's render context, created by the video area's first draw.
extern std::atomic<mpv_render_context*> RENDER;
// The video area, its overlay and the web view it is placed against; set
// once by install_view.
extern std::atomic<GtkWidget*> AREA;
extern std::atomic<GtkOverlay*> OVERLAY;
extern std::atomic<GtkWidget*> WEBVIEW;
// Frames rendered into the video area.
extern std::atomic<std::uint64_t> FRAMES;
// Draw once even without a new frame: set by a file load and by every
// placement, taken back by the next question whether to draw.
extern std::atomic<bool> FORCE_DRAW;

// Framebuffer id and size in pixels of the last render; zeros until then.
struct LastFbo {
  std::int32_t fbo = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};
void store_last_fbo(const LastFbo& fbo);
LastFbo last_fbo();

// The file the page asked to load last: libmpv's playlist entry for it and
// its path. libmpv loads asynchronously; events of another entry belong to
// an earlier load.
struct Load {
  std::int64_t entry = 0;
  std::string path;
};
// Starts a load through `start`, which answers libmpv's playlist entry for
// it, and records it as the last load, both under one lock: the event
// thread reads the last load under the same lock, so it never judges an
// event of this load before the load is recorded.
Result<void> start_load(const std::string& path, const std::function<Result<std::int64_t>()>& start);
Load last_load();

// An environment variable counts as set when present with a valid Unicode
// value, whatever the value.
std::optional<std::string> env_value(const char* name);

// Starts a detached thread; a thread that cannot be started stops the
// program with "failed to spawn thread".
void spawn_thread(std::function<void()> body);

}  // namespace player
