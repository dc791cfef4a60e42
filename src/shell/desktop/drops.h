// Files dropped on the window reach the page as drag events with real
// paths, instead of WebKit navigating to a dropped file.
#pragma once

#include <webkit2/webkit2.h>

namespace shell::desktop {

void accept_drops(WebKitWebView* view);

}  // namespace shell::desktop
