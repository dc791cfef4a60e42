// Work handed to the GTK main thread from any thread, in the order queued.
#pragma once

#include <functional>

namespace player {

// Queues `work` on the default GLib main context. It always runs later,
// even when called from the main thread itself.
void run_on_main(std::function<void()> work);

}  // namespace player
