// The one window: a menu bar above an overlay whose base is the video area
// (the player fills it) and whose top is the web view with a transparent
// background, showing the page served from memory.
#pragma once

#include "shell/commands.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace shell::desktop {

struct Window {
  GtkWindow* window = nullptr;
  GtkOverlay* overlay = nullptr;
  WebKitWebView* view = nullptr;
};

struct WindowActions {
  std::function<void()> quit;            // the Quit item and Ctrl+Q
  std::function<void()> close_requested;  // the close button, Close Window, the driver's session end
};

// Builds the window hidden, with its menu bar, and starts loading the page.
Window build_window(const Host& host, const std::string& asset_base, const WindowActions& actions);

// The menu bar: Kelvane (About, Quit), Edit (Undo, Redo, Cut, Copy, Paste
// through the web view's editing commands), Window (Minimize, Maximize,
// Close Window). No mnemonics; Ctrl+A and Ctrl+I stay with the page.
GtkWidget* build_menu_bar(GtkWindow* window, WebKitWebView* view, GtkAccelGroup* accel,
                          const WindowActions& actions);

}  // namespace shell::desktop
