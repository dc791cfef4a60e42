#include "shell/desktop/player_hook.h"

namespace shell::desktop {

// No native player is built into the application yet: the overlay keeps
// its empty base, and player_available answers false.
Result<void> start_player(const app::Handle&, GtkOverlay*, GtkWidget*) { return ok(); }

}  // namespace shell::desktop
