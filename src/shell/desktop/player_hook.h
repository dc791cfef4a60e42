// Where the native player joins the window: it starts with the page's
// event sender and puts its video view at the base of the overlay, below
// the transparent web view, where the page's hole shows it.
#pragma once

#include "base/app.h"
#include "base/result.h"

#include <gtk/gtk.h>

namespace shell::desktop {

// Called once on the main thread while the window is set up, before it is
// shown. A failure is printed and start-up goes on without the player.
Result<void> start_player(const app::Handle& handle, GtkOverlay* overlay, GtkWidget* web_view);

}  // namespace shell::desktop
