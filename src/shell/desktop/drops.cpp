#include "shell/desktop/drops.h"

#include "shell/desktop/bridge.h"

#include <string>
#include <vector>

namespace shell::desktop {

namespace {

bool INSIDE = false;  // a drag is over the view (main thread only)

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  send_drag(INSIDE ? "over" : "enter", {});
  INSIDE = true;
  return TRUE;  // WebKit's own handler would let the page take the drop
}

// GTK sends this before "drag-drop" too: the page hides its overlay and
// then receives the drop.
void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer) {
  INSIDE = false;
  send_drag("leave", {});
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
             gpointer) {
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, TRUE, FALSE, time);
  // Keep WebKit from loading the dropped file into the view.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  INSIDE = false;
  send_drag("drop", paths);
}

}  // namespace

void accept_drops(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

}  // namespace shell::desktop
