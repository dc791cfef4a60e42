// Reveal through the desktop's file manager: org.freedesktop.FileManager1's
// ShowItems over the session bus selects the files in their folder; without
// such a service the containing folder is opened with xdg-open.
#include "player/reveal.h"

#include "base/paths.h"
#include "player/keys.h"
#include "main_thread/queue.h"
#include "player/mpv_calls.h"
#include "player/player.h"
#include "player/state.h"
#include "player/texts.h"
#include "tools/tools.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>

extern char** environ;

namespace player {

namespace {

// Starts the program and waits for it on this same thread, so it never
// stays behind as a zombie. Standard input is the null device; its output
// goes where ours goes.
void run_and_reap(const char* program, const std::string& argument) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // argv needs writable, NUL-terminated text, so the argument is copied into a local that outlives
  // the spawn call.
  std::string arg = cstr(argument);
  char* argv[] = {const_cast<char*>(program), arg.data(), nullptr};
  pid_t pid = -1;
  int started = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number directly. After a failure there is no child to wait for.
  if (started != 0) return;
  (void)tools::wait_status(pid);
}

// run_and_reap blocks until its program ends, so each folder gets a thread of its own, with its
// own copy of the folder's name.
void open_folders(const std::vector<std::string>& paths) {
  for (const auto& folder : containing_folders(paths))
    spawn_thread([folder] { run_and_reap(keys::xdg_open, folder); });
}

GVariant* show_items_arguments(const std::vector<std::string>& paths) {
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& path : paths) {
    gchar* uri = g_filename_to_uri(cstr(paths::absolute_path(path)).c_str(), nullptr, nullptr);
    if (uri == nullptr) continue;
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
  }
  // The new variant has a floating reference, which g_dbus_connection_call takes over, so the
  // caller doesn't release it.
  return g_variant_new("(ass)", &uris, "");
}

using Paths = std::vector<std::string>;

// Last owner of the path list: the unique_ptr frees it whether the call succeeded or the folders
// are opened instead.
void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Paths> paths(static_cast<Paths*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply == nullptr) {
    open_folders(*paths);
    return;
  }
  g_variant_unref(reply);
}

// Ownership of the list splits here. Without a bus it is freed in this function; otherwise the raw
// pointer travels on to on_shown, so freeing it here as well would be a double free.
void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr) {
    std::unique_ptr<Paths> paths(static_cast<Paths*>(data));
    open_folders(*paths);
    return;
  }
  auto* paths = static_cast<Paths*>(data);
  g_dbus_connection_call(bus, keys::file_manager_name, keys::file_manager_path, keys::file_manager_interface,
                         keys::show_items, show_items_arguments(*paths), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, on_shown, paths);
  // The pending call holds its own reference to the connection, so ours can go at once.
  g_object_unref(bus);
}

void show_in_file_manager(const Paths& paths) {
  // The callbacks run after this function has returned, so they get a heap copy of the list. GIO
  // delivers them through the main context of the calling thread, which has to be running.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Paths(paths));
}

}  // namespace

// stat follows symbolic links, so a link whose target is gone counts as missing. The order of the
// input is kept.
std::vector<std::string> existing_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  struct stat info {};
  for (const auto& path : paths)
    if (::stat(cstr(path).c_str(), &info) == 0) kept.push_back(path);
  return kept;
}

// Each folder appears once, in order of first appearance: /a/1.mov, /b/2.mov and /a/3.mov give /a
// and /b.
std::vector<std::string> containing_folders(const std::vector<std::string>& paths) {
  std::vector<std::string> folders;
  for (const auto& path : paths) {
    std::string folder = std::filesystem::path(paths::absolute_path(path)).parent_path().string();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  return folders;
}

// Success means only that at least one path existed when checked. How the file manager or xdg-open
// fared is not passed back.
Result<void> reveal(const std::vector<std::string>& paths) {
  auto kept = existing_paths(paths);
  if (kept.empty()) return fail(std::string(texts::files_gone));
  main_thread::run([kept] { show_in_file_manager(kept); });
  return ok();
}

}  // namespace player
