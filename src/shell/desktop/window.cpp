/*
 * Puts the window together and keeps its web view on the app's own page. build_window has
 * build_view create the configured view, stacks it in the overlay under the menu bar, connects the
 * close signals and starts loading last, when the scheme handler, the injected script and the
 * policy handler are all in place. Page requests are answered by serve_page from memory, and
 * on_decide_policy turns other navigation away. One key per run goes to both the injected script
 * and install_bridge, so the two sides share it.
 */
#include "shell/desktop/window.h"

#include "shell/desktop/automation.h"
#include "shell/desktop/bridge.h"
#include "shell/desktop/drops.h"
#include "shell/env.h"
#include "base/identity.h"
#include "shell/keys.h"
#include "shell/open_url.h"
#include "shell/page_files.h"

#include <sys/random.h>

#include <fmt/format.h>

namespace shell::desktop {

namespace {

// Page size at creation and its smallest size (the menu bar comes on top).
constexpr int page_width = 1440, page_height = 900;
constexpr int min_page_width = 1024, min_page_height = 640;

std::string folder_of(const char* base) { return fmt::format("{}/{}", base, app::ID); }

// kelvane://app/<name>: the page files, decompressed from the program.
void serve_page(WebKitURISchemeRequest* request, gpointer) {
  // Leading slashes are stripped to get the file's name: "/a/b.js" looks up "a/b.js", and a bare
  // "/" means the index page.
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = keys::page_index;
  const PageFile* file = find_page_file(page_files(), path);
  // A name that is not found and a file that fails to decompress both become a failed result, so
  // the check below answers them alike.
  auto bytes = file ? decompress(*file) : Result<std::string>(fail("not found"));
  if (!bytes || !is_app_page(webkit_uri_scheme_request_get_uri(request))) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of the page",
                                std::string(path).c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // g_bytes_new copies the content, which WebKit may still be reading after this function has
  // returned and `bytes` is gone.
  GBytes* data = g_bytes_new(bytes->data(), bytes->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  // `file` cannot be null here: a missing file made `bytes` a failure and returned above.
  webkit_uri_scheme_response_set_content_type(response, std::string(file->mime).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request, the response and the stream hold their own references; these calls drop only the
  // ones created here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// substr stops at the end of the text, so a uri shorter than the prefix simply does not match.
bool is_web_address(std::string_view uri) {
  return uri.substr(0, 8) == "https://" || uri.substr(0, 7) == "http://";
}

// The view never leaves the app's page; a link the user follows opens in
// the desktop's browser instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves responses to WebKit's default handling. The remaining two types, navigation and
  // new window, both carry a navigation decision, which the cast below relies on.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only navigation in the view itself may go ahead. A request for a new window falls through and
  // is ignored even for an app page, so no second view appears.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The user gesture is required so that a script on the page cannot open the browser by itself.
  if (uri != nullptr && is_web_address(uri) && webkit_navigation_action_is_user_gesture(action))
    (void)open_in_browser(uri, keys::url_opener);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// TRUE suppresses WebKit's context menu; with debugging on, FALSE lets it appear.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return debug_enabled() ? FALSE : TRUE;
}

// Gives 32 hex digits for 16 bytes; the padding to two digits keeps the length fixed, a byte of 10
// becoming "0a".
std::string run_key() {
  unsigned char bytes[16] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // A key from the clock is weaker, but the page still has to present it.
    auto t = g_get_monotonic_time() ^ g_get_real_time();
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(t >>= 3);
  }
  std::string key;
  for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
  return key;
}

WebKitWebView* build_view(const Host& host, const std::string& asset_base, GtkWindow* window, bool automation) {
  const std::string data = folder_of(g_get_user_data_dir());
  const std::string cache = folder_of(g_get_user_cache_dir()) + "/web";
  // A persistent store: the page's local storage (its sidebar width)
  // outlives a run.
  WebKitWebsiteDataManager* store = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                    "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(store);
  g_object_unref(store);
  // Has to be registered before the first load, or WebKit would not know how to fetch the page.
  webkit_web_context_register_uri_scheme(context, std::string(keys::page_scheme).c_str(), serve_page, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(keys::page_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(keys::page_scheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string key = run_key();
  const std::string only_app = std::string(keys::page_origin) + "*";
  // The list must end in a null pointer. Together with the top-frame setting it keeps the script,
  // and the key inside it, out of frames and pages of other origins; injected at document start,
  // it runs before the page's own scripts.
  const gchar* allow[] = {only_app.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(key, asset_base).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, debug_enabled());
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The context, the content manager and the automation flag can be given only at construction, so
  // the view is made with g_object_new instead of being set up afterwards.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            automation ? TRUE : FALSE, nullptr));
  // The view now holds its own references to both.
  g_object_unref(settings);
  g_object_unref(content);
  // Transparent: the video area below shows through the page's hole.
  const GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);

  install_bridge(view, webkit_web_view_get_user_content_manager(view), host, key, window);
  accept_drops(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  if (automation) allow_automation(context, view);
  return view;
}

}  // namespace

Window build_window(const Host& host, const std::string& asset_base, const WindowActions& actions) {
  Window w;
  w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w.window, std::string(app::NAME).c_str());
  w.view = build_view(host, asset_base, w.window, automation_requested());

  w.overlay = GTK_OVERLAY(gtk_overlay_new());
  gtk_widget_set_size_request(GTK_WIDGET(w.overlay), min_page_width, min_page_height);
  // The view is an overlay child, drawn above the base child; the base is left free here for the
  // video area.
  gtk_overlay_add_overlay(w.overlay, GTK_WIDGET(w.view));

  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(w.window, accel);
  GtkWidget* menu_bar = build_menu_bar(w.window, w.view, accel, actions);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), menu_bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(w.overlay), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w.window), column);


  // Shared by the two handlers below, so neither of them may delete it.
  auto* close = new std::function<void()>(actions.close_requested);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     (*static_cast<std::function<void()>*>(data))();
                     return TRUE;  // the close is decided by the quit negotiation
                   }),
                   close);
  // window.close() in the page, and the WebDriver session's end.
  g_signal_connect(w.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     (*static_cast<std::function<void()>*>(data))();
                   }),
                   close);
  // Shows the contents but not the window itself, which stays hidden until the caller shows it. It
  // also has to come before the height is measured, since GTK reports no size for a hidden widget.
  // With a bar 28 pixels high the default window height becomes 928.
  gtk_widget_show_all(column);
  // The page area gets the full 1440 x 900; the menu bar comes on top.
  int menu_height = 0;
  gtk_widget_get_preferred_height(menu_bar, nullptr, &menu_height);
  gtk_window_set_default_size(w.window, page_width, page_height + menu_height);
  webkit_web_view_load_uri(w.view, (std::string(keys::page_origin) + std::string(keys::page_index)).c_str());
  return w;
}

}  // namespace shell::desktop
