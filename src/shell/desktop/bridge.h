// The page's bridge: the script that defines `window.kelvane` in the page,
// the native end of its messages, and the way answers, events and drops go
// back to the page.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "shell/commands.h"

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

namespace shell::desktop {

// The script injected at document start into the app's own page. `key` is
// a secret of this run that every message must carry: a frame that did not
// get the script cannot call commands.
std::string bridge_script(std::string_view key, std::string_view asset_base);

// Registers the message channel on the view's content manager and sends
// what arrives to the command table (or the shell's dialogs).
void install_bridge(WebKitWebView* view, WebKitUserContentManager* content, const Host& host, std::string key,
                    GtkWindow* parent);

// To the page, through the main-thread queue; safe from any thread.
void send_event(std::string_view event, const json::Value& payload);
void send_drag(std::string_view type, const std::vector<std::string>& paths);

// True when the view shows the app's own page (kelvane://app/...).
bool is_app_page(const char* uri);

}  // namespace shell::desktop
