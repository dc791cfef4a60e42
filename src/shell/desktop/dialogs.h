// The shell's native dialogs: the clip chooser of choose_clips and the
// page's open, ask and message dialogs. All run on the main thread without
// blocking it; the answer arrives through the callback.
#pragma once

#include "base/json.h"
#include "base/strict_json.h"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell::desktop {

// Files (filter "Video") or, through "Add folder", the folders the user
// selected or typed, else the folder being shown (never a row GTK
// highlighted by itself). Nothing: cancelled. Called on a worker thread;
// waits for the user.
std::optional<std::vector<std::string>> choose_clips(GtkWindow* parent);

// {title, directory, multiple, defaultPath}: null when cancelled, a path,
// or a list of paths with `multiple`.
void open_dialog(GtkWindow* parent, const strict_json::Node& options, std::function<void(json::Value)> done);

// {message, title, kind, okLabel, cancelLabel}: true for OK; Escape and
// closing the dialog read as Cancel.
void ask_dialog(GtkWindow* parent, const strict_json::Node& options, std::function<void(bool)> done);

// {message, title, kind}.
void message_dialog(GtkWindow* parent, const strict_json::Node& options, std::function<void()> done);

// The patterns of the "Video" filter: the six clip extensions in any case.
std::vector<std::string> video_patterns();

}  // namespace shell::desktop
