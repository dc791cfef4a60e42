/*
 * Keeps the player's shared state. Pointers, the frame counter and the draw flag are atomics read
 * without a lock, while the two records with several fields each sit behind their own mutex and
 * are copied in and out, so no reader sees one half updated.
 */
#include "player/state.h"

#include "base/text.h"
#include "player/texts.h"

#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

namespace player {

namespace {
std::atomic<const app::Handle*> APP{nullptr};
std::mutex LAST_FBO_LOCK;
LastFbo LAST_FBO;
std::mutex LAST_LOAD_LOCK;
Load LAST_LOAD;
}  // namespace

std::atomic<mpv_handle*> MPV{nullptr};
std::atomic<mpv_render_context*> RENDER{nullptr};
std::atomic<GtkWidget*> AREA{nullptr};
std::atomic<GtkOverlay*> OVERLAY{nullptr};
std::atomic<GtkWidget*> WEBVIEW{nullptr};
std::atomic<std::uint64_t> FRAMES{0};
std::atomic<bool> FORCE_DRAW{false};

const app::Handle* app_handle() { return APP.load(); }

void set_app_handle(const app::Handle& app) {
  // Never freed: event and snapshot threads may read it until the end.
  auto* copy = new app::Handle(app);
  // The exchange succeeds only while APP is still null. A later call deletes its own copy, so a
  // pointer already given out by app_handle stays valid.
  const app::Handle* none = nullptr;
  if (!APP.compare_exchange_strong(none, copy)) delete copy;
}

void store_last_fbo(const LastFbo& fbo) {
  std::lock_guard lock(LAST_FBO_LOCK);
  LAST_FBO = fbo;
}

LastFbo last_fbo() {
  std::lock_guard lock(LAST_FBO_LOCK);
  return LAST_FBO;
}

Result<void> start_load(const std::string& path, const std::function<Result<std::int64_t>()>& start) {
  // The lock is held while start runs and is not recursive, so start must not call last_load or
  // start_load. If start fails, the previous load stays recorded.
  std::lock_guard lock(LAST_LOAD_LOCK);
  auto entry = start();
  if (!entry) return entry.failure();
  LAST_LOAD = Load{*entry, path};
  return ok();
}

Load last_load() {
  std::lock_guard lock(LAST_LOAD_LOCK);
  return LAST_LOAD;
}

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

void spawn_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "%.*s\n", int(texts::spawn_failed.size()), texts::spawn_failed.data());
    std::abort();
  }
}

}  // namespace player
