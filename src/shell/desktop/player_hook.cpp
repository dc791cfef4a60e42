#include "shell/desktop/player_hook.h"

#include "player/player.h"
#include "shell/desktop/main_queue.h"

namespace shell::desktop {

// The player starts now; its video area joins the overlay once the main
// loop runs, after the window is shown.
Result<void> start_player(const app::Handle& handle, GtkOverlay* overlay, GtkWidget* web_view) {
  if (auto started = player::setup(handle); !started) return started;
  run_on_main([overlay, web_view] { player::install_view(overlay, web_view); });
  return ok();
}

}  // namespace shell::desktop
