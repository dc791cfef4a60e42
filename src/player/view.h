// The video area's internals shared by the player's files.
#pragma once

#include <string>

namespace player {

// Whether the video area should draw now: always before the render context
// exists (the next draw creates it), when libmpv has a new frame, or once
// after a load or a placement. Main thread.
bool can_draw();

// Queues a render of the video area when it should draw. Main thread.
void request_draw();

// Draws the current picture once more, whatever libmpv says: when the main
// thread was too busy to draw a new picture in time, libmpv gives up waiting
// and tells no more, so after a seek or a pause the area could keep showing
// an older picture. Any thread.
void redraw_once();

// libmpv's render-update callback, called on libmpv's threads: it only
// hands request_draw to the main thread.
void on_render_update(void* context);

// Queues a PNG snapshot of the whole window (page and video together) on
// the main thread; does nothing before setup. Any thread.
void snapshot(const std::string& path);

}  // namespace player
