// The one ordered queue onto the GTK main thread. Every answer and every
// event for the page, and everything other threads ask of GTK, goes
// through it, so work queued first runs first: an export's last
// "export-result" is always evaluated in the page before the answer of
// export_parts.
#pragma once

#include <functional>

namespace shell::desktop {

// Safe from any thread; `work` runs on the main thread, after everything
// queued before it.
void run_on_main(std::function<void()> work);

}  // namespace shell::desktop
