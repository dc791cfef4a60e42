// PNG snapshots of the whole window, web page and video together, for
// diagnostics (KELVANE_SNAPSHOT).
#include "player/main_queue.h"
#include "player/mpv_calls.h"
#include "player/state.h"
#include "player/texts.h"
#include "player/view.h"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace player {

namespace {

void print(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

// Writes a whole new file at `path` in one step: a private temporary file
// beside it, hard-linked into place. An existing file (or a symbolic link)
// at `path` is never replaced, and no reader sees a half-written picture.
bool write_new_file(const std::string& path, std::string_view bytes) {
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  bool written = ::fchmod(fd, 0644) == 0 && write_all(fd, bytes);
  written = ::close(fd) == 0 && written;
  written = written && ::link(temporary.c_str(), path.c_str()) == 0;
  ::unlink(temporary.c_str());
  return written;
}

// The window as the screen shows it: the page with the video in its hole.
GdkPixbuf* window_picture(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  if (window == nullptr) return nullptr;
  return gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
}

bool write_png(GdkPixbuf* picture, const std::string& path) {
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "png", nullptr, nullptr)) return false;
  bool written = write_new_file(cstr(path), std::string_view(buffer, size));
  g_free(buffer);
  return written;
}

void take_snapshot(const std::string& path) {
  GtkWidget* area = AREA.load();
  if (area == nullptr) return;
  GdkPixbuf* picture = window_picture(area);
  if (picture == nullptr) {
    print(std::string(texts::snapshot_not_allowed));
    return;
  }
  bool written = write_png(picture, path);
  g_object_unref(picture);
  print(fmt::format(fmt::runtime(texts::snapshot_written), path, written ? "true" : "false"));
}

}  // namespace

void snapshot(const std::string& path) {
  if (app_handle() == nullptr) return;
  run_on_main([path] { take_snapshot(path); });
}

}  // namespace player
