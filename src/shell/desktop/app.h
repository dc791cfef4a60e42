// The desktop application's life: the window set up and shown, the menu's
// Quit, close requests and signals negotiated with the page, the test-quit
// timer, and the final exit.
#pragma once

#include <string>

namespace shell::desktop {

// Runs the application on the GTK main thread (GTK already initialised);
// never returns: the process ends through the final exit.
[[noreturn]] void run(const std::string& asset_base);

}  // namespace shell::desktop
