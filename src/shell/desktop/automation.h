// Driving the window through WebKitGTK's own WebDriver, for the window
// tests. Only when the driver itself started the program (it sets
// WEBKIT_INSPECTOR_SERVER) is automation allowed.
#pragma once

#include <webkit2/webkit2.h>

namespace shell::desktop {

bool automation_requested();

// Lets the driver's session attach to our one view.
void allow_automation(WebKitWebContext* context, WebKitWebView* view);

}  // namespace shell::desktop
