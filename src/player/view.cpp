// The video area: a GtkGLArea in the window's overlay, into whose
// framebuffer libmpv's OpenGL render context draws.
#include "player/view.h"

#include "player/keys.h"
#include "player/main_queue.h"
#include "player/placement.h"
#include "player/player.h"
#include "player/state.h"
#include "player/texts.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <mpv/render_gl.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <dlfcn.h>

#include <cstdio>
#include <tuple>

namespace player {

namespace {

// Where the overlay puts the video area; (0, 0, 1, 1) until placed.
PixelRect PLACED;

// The address lookup of the OpenGL in use. GTK's GL area runs on GLX under
// X11 and on EGL under Wayland, so the lookup is the one of the context
// that is current when the render context is created.
using ProcLookup = void* (*)(const char*);
std::atomic<ProcLookup> GL_LOOKUP{nullptr};

void print(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

ProcLookup current_context_lookup() {
  using CurrentContext = void* (*)();
  static void* glx = dlopen("libGL.so.1", RTLD_LAZY);
  static void* egl = dlopen("libEGL.so.1", RTLD_LAZY);
  const std::tuple<void*, const char*, const char*> apis[] = {
      {glx, "glXGetCurrentContext", "glXGetProcAddressARB"},
      {egl, "eglGetCurrentContext", "eglGetProcAddress"},
  };
  for (const auto& [lib, current, lookup] : apis) {
    if (lib == nullptr) continue;
    auto current_context = reinterpret_cast<CurrentContext>(dlsym(lib, current));
    if (current_context != nullptr && current_context() != nullptr)
      return reinterpret_cast<ProcLookup>(dlsym(lib, lookup));
  }
  return nullptr;
}

void* get_proc_address(void*, const char* name) {
  ProcLookup lookup = GL_LOOKUP.load();
  return lookup ? lookup(name) : nullptr;
}

// Creates libmpv's render context on the GL area's context, which must be
// current. A failure is said on standard error and retried next time.
void ensure_render_context() {
  mpv_handle* mpv = MPV.load();
  if (RENDER.load() != nullptr || mpv == nullptr) return;
  GL_LOOKUP = current_context_lookup();
  mpv_opengl_init_params gl{get_proc_address, nullptr};
  char api[] = MPV_RENDER_API_TYPE_OPENGL;
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_API_TYPE, api},
      {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  mpv_render_context* render = nullptr;
  int status = mpv_render_context_create(&render, mpv, params);
  if (status < 0 || render == nullptr) {
    print(fmt::format(fmt::runtime(texts::render_context_failed), status));
    return;
  }
  mpv_render_context_set_update_callback(render, on_render_update, nullptr);
  RENDER = render;
}

// The area's GL context exists from its realisation on. libmpv starts a
// file's video output only when the render context already exists, and a
// hidden area never draws, so the context is made here already.
void on_realize(GtkWidget* widget, gpointer) {
  GtkGLArea* area = GTK_GL_AREA(widget);
  gtk_gl_area_make_current(area);
  if (gtk_gl_area_get_error(area) == nullptr) ensure_render_context();
}

void render_into(mpv_render_context* render, GtkWidget* widget) {
  GLint fbo = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
  double scale = gtk_widget_get_scale_factor(widget);
  mpv_opengl_fbo target{fbo, render_pixels(gtk_widget_get_allocated_width(widget), scale),
                        render_pixels(gtk_widget_get_allocated_height(widget), scale), 0};
  int flip_y = 1;
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_OPENGL_FBO, &target},
      {MPV_RENDER_PARAM_FLIP_Y, &flip_y},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  mpv_render_context_render(render, params);
  FRAMES += 1;
  store_last_fbo({fbo, target.w, target.h});
  mpv_render_context_report_swap(render);
}

gboolean on_render(GtkGLArea* area, GdkGLContext*, gpointer) {
  if (gtk_gl_area_get_error(area) != nullptr) return FALSE;
  ensure_render_context();
  if (mpv_render_context* render = RENDER.load()) {
    render_into(render, GTK_WIDGET(area));
  } else {
    // Nothing to show yet: the player's background, never stale pixels.
    glClearColor(0xe1 / 255.0f, 0xe6 / 255.0f, 0xea / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  return TRUE;
}

gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* out, gpointer) {
  if (widget != AREA.load()) return FALSE;
  *out = GdkRectangle{PLACED.x, PLACED.y, PLACED.width, PLACED.height};
  return TRUE;
}

// The web view's frame in the overlay's coordinates.
Frame web_view_frame(GtkWidget* web_view, GtkWidget* overlay) {
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(web_view, overlay, 0, 0, &x, &y)) x = y = 0;
  return Frame{double(x), double(y), double(gtk_widget_get_allocated_width(web_view)),
               double(gtk_widget_get_allocated_height(web_view))};
}

void place(const PageRect& r, bool visible) {
  GtkWidget* area = AREA.load();
  GtkWidget* web_view = WEBVIEW.load();
  if (area == nullptr || web_view == nullptr) return;
  // GTK's coordinates run downwards: the container counts as flipped.
  PLACED = to_pixels(place_video(web_view_frame(web_view, GTK_WIDGET(OVERLAY.load())), true, r));
  gtk_widget_set_visible(area, visible);
  gtk_widget_queue_resize(area);
  FORCE_DRAW = true;
  request_draw();
}

// Moves the area below the web view among the overlay's layers.
void put_below(GtkOverlay* overlay, GtkWidget* area, GtkWidget* web_view) {
  if (gtk_widget_get_parent(web_view) != GTK_WIDGET(overlay) || gtk_bin_get_child(GTK_BIN(overlay)) == web_view)
    return;
  int index = 0;
  gtk_container_child_get(GTK_CONTAINER(overlay), web_view, "index", &index, nullptr);
  gtk_overlay_reorder_overlay(overlay, area, index);
}

// Above the page the area must not take the page's clicks. The overlay's
// pass-through covers the window it gives the area, but not the input
// window the GL area makes for itself inside it.
void let_clicks_through(GtkOverlay* overlay, GtkWidget* area) {
  gtk_overlay_set_overlay_pass_through(overlay, area, TRUE);
  GList* children = gdk_window_get_children(gtk_widget_get_window(area));
  for (GList* c = children; c != nullptr; c = c->next) {
    gpointer owner = nullptr;
    gdk_window_get_user_data(GDK_WINDOW(c->data), &owner);
    if (owner == area) gdk_window_set_pass_through(GDK_WINDOW(c->data), TRUE);
  }
  g_list_free(children);
}

void say_view(GtkWidget* web_view) {
  GdkRGBA background{};
  bool web_view_opaque = true;
  if (WEBKIT_IS_WEB_VIEW(web_view)) {
    webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(web_view), &background);
    web_view_opaque = background.alpha >= 1.0;
  }
  GtkWidget* window = gtk_widget_get_toplevel(web_view);
  GdkVisual* visual = gtk_widget_get_visual(window);
  bool window_opaque = visual == nullptr || visual != gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
  bool is_content = GTK_IS_BIN(window) && gtk_bin_get_child(GTK_BIN(window)) == web_view;
  auto b = [](bool v) { return v ? "true" : "false"; };
  print(fmt::format(fmt::runtime(texts::debug_view), b(web_view_opaque), b(window_opaque), b(is_content)));
}

}  // namespace

void install_view(GtkOverlay* overlay, GtkWidget* web_view) {
  if (AREA.load() != nullptr || overlay == nullptr || web_view == nullptr) return;
  GtkWidget* area = gtk_gl_area_new();
  // Render only when asked (a new frame, a load, a placement, a resize);
  // otherwise GTK shows the last picture again.
  gtk_gl_area_set_auto_render(GTK_GL_AREA(area), FALSE);
  gtk_widget_set_no_show_all(area, TRUE);
  g_signal_connect(area, "realize", G_CALLBACK(on_realize), nullptr);
  g_signal_connect(area, "render", G_CALLBACK(on_render), nullptr);
  gtk_overlay_add_overlay(overlay, area);
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_child_position), nullptr);
  gtk_widget_realize(area);
  if (env_value(keys::env_video_above))
    let_clicks_through(overlay, area);
  else
    put_below(overlay, area, web_view);
  if (env_value(keys::env_debug)) say_view(web_view);
  OVERLAY = overlay;
  WEBVIEW = web_view;
  AREA = area;
  request_draw();
}

bool can_draw() {
  mpv_render_context* render = RENDER.load();
  if (render == nullptr) return true;
  if (mpv_render_context_update(render) & MPV_RENDER_UPDATE_FRAME) return true;
  return FORCE_DRAW.exchange(false);
}

void request_draw() {
  GtkWidget* area = AREA.load();
  if (area != nullptr && can_draw()) gtk_gl_area_queue_render(GTK_GL_AREA(area));
}

void redraw_once() {
  FORCE_DRAW = true;
  run_on_main(request_draw);
}

void on_render_update(void*) { run_on_main(request_draw); }

Result<void> rect(double x, double y, double w, double h, double page_h, bool visible) {
  run_on_main([r = PageRect{x, y, w, h, page_h}, visible] { place(r, visible); });
  return ok();
}

}  // namespace player
