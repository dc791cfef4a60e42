#include "shell/desktop/automation.h"

#include "shell/env.h"
#include "base/identity.h"
#include "shell/keys.h"

#include <string>

namespace shell::desktop {

namespace {

// The driver asks for a browsing context: it gets the main view, which was
// created as controlled by automation.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  return static_cast<WebKitWebView*>(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  // The driver matches this name against the client's browserName.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(app::EXECUTABLE).c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

}  // namespace

bool automation_requested() { return env_set(keys::inspector_server_env); }

void allow_automation(WebKitWebContext* context, WebKitWebView* view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
}

}  // namespace shell::desktop
