// The preview player: libmpv playing one clip at a time into an OpenGL
// area of the main window, behind the transparent web view.
//
// The shell calls setup once on the main thread (outside the self-test),
// then install_view on the main thread; the command bodies run inline on
// the main thread. Events reach the page through the handle given to setup.
// Nothing here is ever torn down before the process ends.
#pragma once

#include "base/app.h"
#include "base/result.h"

#include <string>
#include <string_view>
#include <vector>

// GTK types by name only, so callers without GTK can include this header.
typedef struct _GtkOverlay GtkOverlay;
typedef struct _GtkWidget GtkWidget;

namespace player {

// Starts libmpv, its event thread and, when asked for by the environment,
// the diagnostics and snapshot threads. Fails with "mpv could not be
// created" or "mpv start: " and libmpv's message.
Result<void> setup(const app::Handle& app);

// Main thread, once, after setup: adds the video area to the overlay below
// the web view (above it when KELVANE_VIDEO_ABOVE is set, without taking the
// page's clicks). Hidden until the page places it as visible.
void install_view(GtkOverlay* overlay, GtkWidget* web_view);

// True when libmpv runs and the video area exists with its render context
// (GTK could give it OpenGL and libmpv drew through it), so it can show.
bool available();

// Loads a file, paused at `start_s`. libmpv loads on its own: a file it
// cannot open, or of which it shows no picture, is reported afterwards as
// "player-failed" with the path and the reason.
Result<void> load(const std::string& path, double start_s);
// How far before an exact seek's target libmpv's demuxer seeks for this
// file: more for MPEG transport streams, which it cannot seek precisely.
std::string_view seek_offset_for(const std::string& path);
Result<void> seek(double t_s, bool exact);
Result<void> pause(bool paused);
Result<void> step(bool forward);
Result<void> stop();
// The play position in seconds; 0 without a player or a position.
double time();

// Places the video area where the page's rectangle is (CSS pixels of the
// page, y down from the page's top edge, `page_h` the page's inner height).
// Queued on the main thread; answers at once.
Result<void> rect(double x, double y, double w, double h, double page_h, bool visible);

// Shows the existing ones of `paths` in the desktop's file manager; fails
// with "The exported files are no longer there" when none exists.
Result<void> reveal(const std::vector<std::string>& paths);

}  // namespace player
