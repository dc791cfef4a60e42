/*
 * Builds the menu bar out of small helpers: one hangs a titled menu on the bar, others append
 * entries and separators to it, so the order of the calls is the order on screen. Most entries act
 * on the window or the web view directly, while quitting and closing go through the caller's
 * WindowActions. Shortcuts are collected in the accelerator group passed in, which works only once
 * it is added to the window.
 */
#include "shell/desktop/window.h"

#include "base/identity.h"
#include "shell/keys.h"
#include "shell/texts.h"

#include <memory>

namespace shell::desktop {

namespace {

using Action = std::function<void()>;

GtkWidget* item(GtkWidget* menu, std::string_view label, Action action, GtkAccelGroup* accel = nullptr,
                guint key = 0, GdkModifierType mods = GDK_CONTROL_MASK) {
  // A plain label: no mnemonics.
  GtkWidget* entry = gtk_menu_item_new_with_label(std::string(label).c_str());
  // The signal connection owns this copy: its destroy notify deletes it when the handler goes
  // away, so the entry can be activated any number of times before that.
  auto* held = new Action(std::move(action));
  g_signal_connect_data(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) { (*static_cast<Action*>(data))(); }),
                        held, [](gpointer data, GClosure*) { delete static_cast<Action*>(data); }, GConnectFlags(0));
  // Entries without a shortcut leave the group null and the key 0 and are skipped here.
  if (accel != nullptr && key != 0) gtk_widget_add_accelerator(entry, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  return entry;
}

void separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

GtkWidget* submenu(GtkWidget* bar, std::string_view label, GtkAccelGroup* accel) {
  GtkWidget* top = gtk_menu_item_new_with_label(std::string(label).c_str());
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accel);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return menu;
}

void show_about(GtkWindow* window) {
  // Property names and values alternate up to the closing nullptr, so a new property must be added
  // as a pair.
  gtk_show_about_dialog(window, "program-name", std::string(app::NAME).c_str(), "version",
                        std::string(app::VERSION).c_str(), "logo-icon-name", std::string(app::ID).c_str(),
                        "comments", std::string(texts::about_comments).c_str(), nullptr);
}

// The state is read at the moment of the click, so one menu entry serves both directions.
void toggle_maximized(GtkWindow* window) {
  if (gtk_window_is_maximized(window))
    gtk_window_unmaximize(window);
  else
    gtk_window_maximize(window);
}

}  // namespace

// The actions are copied into the entries and may go away after the call; window and view are kept
// as plain pointers and must outlive the bar.
GtkWidget* build_menu_bar(GtkWindow* window, WebKitWebView* view, GtkAccelGroup* accel,
                          const WindowActions& actions) {
  GtkWidget* bar = gtk_menu_bar_new();
  // The lambda keeps the command's pointer, not its text, so it may only be given strings that
  // last, such as WebKit's command literals.
  auto edit = [view](const char* command) {
    return [view, command] { webkit_web_view_execute_editing_command(view, command); };
  };

  GtkWidget* app = submenu(bar, texts::menu_app, accel);
  item(app, texts::menu_about, [window] { show_about(window); });
  separator(app);
  item(app, texts::menu_quit, actions.quit, accel, GDK_KEY_q);

  GtkWidget* edits = submenu(bar, texts::menu_edit, accel);
  // Undo and Redo share the Z key; only the added Shift tells them apart.
  item(edits, texts::menu_undo, edit(WEBKIT_EDITING_COMMAND_UNDO), accel, GDK_KEY_z);
  item(edits, texts::menu_redo, edit(WEBKIT_EDITING_COMMAND_REDO), accel, GDK_KEY_z,
       GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  separator(edits);
  item(edits, texts::menu_cut, edit(WEBKIT_EDITING_COMMAND_CUT), accel, GDK_KEY_x);
  item(edits, texts::menu_copy, edit(WEBKIT_EDITING_COMMAND_COPY), accel, GDK_KEY_c);
  item(edits, texts::menu_paste, edit(WEBKIT_EDITING_COMMAND_PASTE), accel, GDK_KEY_v);

  GtkWidget* windows = submenu(bar, texts::menu_window, accel);
  item(windows, texts::menu_minimize, [window] { gtk_window_iconify(window); }, accel, GDK_KEY_m);
  item(windows, texts::menu_maximize, [window] { toggle_maximized(window); });
  separator(windows);
  item(windows, texts::menu_close, actions.close_requested, accel, GDK_KEY_w);
  return bar;
}

}  // namespace shell::desktop
