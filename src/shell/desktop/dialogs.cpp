/*
 * Builds GTK dialogs that answer through a callback instead of a nested loop: each is created
 * modal, gets a "response" handler that owns its heap-allocated state, is shown, and the function
 * returns at once. The handler reads what it needs from the dialog, destroys it and calls the
 * callback last. choose_clips is the exception for its caller: it posts the clip chooser to the
 * main thread and blocks its own thread on a future until that callback fills it.
 */
#include "shell/desktop/dialogs.h"

#include "base/text.h"
#include "main_thread/queue.h"
#include "shell/texts.h"

#include <future>
#include <memory>

namespace shell::desktop {

namespace {

// GTK's predefined response ids are all negative, so a positive id cannot collide with them.
constexpr int add_folder_response = 1;

// The page's own options: a value of another type counts as not given.
std::string option_text(const strict_json::Node& options, const char* key, std::string_view fallback = "") {
  // Both the result and the pointer in it are tested before the kind is read, so a missing key
  // ends in the fallback just like a mistyped one.
  auto found = strict_json::find_member(options, key);
  if (found && *found != nullptr && (*found)->kind == strict_json::Node::Kind::string) return (*found)->string;
  return std::string(fallback);
}

// True only for a JSON boolean true: the string "true", the number 1 and a missing key all read as
// false.
bool option_flag(const strict_json::Node& options, const char* key) {
  auto found = strict_json::find_member(options, key);
  return found && *found != nullptr && (*found)->kind == strict_json::Node::Kind::boolean && (*found)->boolean;
}

// GTK hands over both the list and its strings, so each name is copied and g_slist_free_full then
// frees the two together. No selection is a null list and gives an empty vector.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* n = names; n != nullptr; n = n->next) paths.emplace_back(static_cast<const char*>(n->data));
  g_slist_free_full(names, g_free);
  return paths;
}

// A missing kind arrives here as an empty string and, like an unknown one, gives the info style.
GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

GtkWidget* message_box(GtkWindow* parent, const strict_json::Node& options) {
  // The page's message is passed as an argument to "%s", never as the format itself, so a text
  // such as "100%" shows as written. The box starts without buttons because the callers add their
  // own with their own labels.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             message_type(option_text(options, "kind")), GTK_BUTTONS_NONE, "%s",
                                             option_text(options, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), option_text(options, "title", texts::menu_app).c_str());
  return dialog;
}

// GTK highlights list rows by itself: the first row whenever a folder has
// loaded, and the folder just left on going up. On a card that row is its
// AVCHD or PRIVATE folder, so "Add folder" takes the list's selection only
// when the user made it (a click or key in the list) and otherwise the
// folder on show.
struct ClipChooser {
  // Called once with the answer; nullopt means cancelled.
  std::function<void(std::optional<std::vector<std::string>>)> done;
  // Describes the latest selection change only, not whether the user ever selected something.
  bool selected_by_user = false;
};

// Only pointer, key and touch events count; others, such as a focus change, fall to the default
// and are not taken for the user's doing.
bool is_user_input(const GdkEvent* event) {
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
      return true;
    default:
      return false;
  }
}

// GTK's own highlighting runs when a folder has finished loading, outside
// any input event; the user's selecting runs inside the click or key.
void note_selection(GtkFileChooser*, gpointer data) {
  // This is a copy the caller must free, or null when no event is being handled.
  GdkEvent* event = gtk_get_current_event();
  // Assigned, not or-ed, so that GTK's highlighting takes the flag back. A click on a row sets it;
  // once a folder opened from there has loaded and GTK highlights its first row, it is false again
  // and the old click no longer counts.
  static_cast<ClipChooser*>(data)->selected_by_user = event != nullptr && is_user_input(event);
  if (event != nullptr) gdk_event_free(event);
}

// The folders chosen, else the folder on show. With the location bar
// focused (the "Add folder" button does not take the focus), GTK answers
// what the user typed there; otherwise it answers the list's selection.
std::vector<std::string> folders_to_add(GtkFileChooser* chooser, bool selected_by_user) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(chooser));
  const bool typed = focus != nullptr && GTK_IS_ENTRY(focus);
  std::vector<std::string> folders;
  if (typed || selected_by_user) {
    // Files among the chosen names are dropped. If the user had selected just clip.mov, nothing is
    // left and the folder on show is used below.
    for (auto& p : chosen_paths(chooser))
      if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR)) folders.push_back(std::move(p));
  }
  if (folders.empty()) {
    // GTK may have no current folder and return null; the result then stays empty, which the
    // caller treats as cancelled.
    if (gchar* current = gtk_file_chooser_get_current_folder(chooser)) {
      folders.emplace_back(current);
      g_free(current);
    }
  }
  return folders;
}

void show_clip_chooser(GtkWindow* parent, std::function<void(std::optional<std::vector<std::string>>)> done) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(std::string(texts::choose_clips_title).c_str(), parent,
                                                  GTK_FILE_CHOOSER_ACTION_OPEN, std::string(texts::cancel).c_str(),
                                                  GTK_RESPONSE_CANCEL, std::string(texts::add_folder).c_str(),
                                                  add_folder_response, std::string(texts::add).c_str(),
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // Several clips can be picked at once, which is why the answer is a list.
  gtk_file_chooser_set_select_multiple(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Start in the home folder rather than the list of recent files.
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, std::string(texts::video_filter).c_str());
  for (const auto& pattern : video_patterns()) gtk_file_filter_add_pattern(filter, pattern.c_str());
  gtk_file_chooser_add_filter(chooser, filter);
  // A click on "Add folder" must leave the focus where it was: folders_to_add looks at the focused
  // widget to tell a typed path from a selection in the list.
  gtk_widget_set_focus_on_click(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), add_folder_response), FALSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Owned by the response handler, which frees it; note_selection only borrows the pointer.
  auto* state = new ClipChooser{std::move(done)};
  g_signal_connect(dialog, "selection-changed", G_CALLBACK(note_selection), state);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<ClipChooser> state(static_cast<ClipChooser*>(data));
                     // From here on no selection change may reach note_selection, whose data is
                     // freed when this handler ends. The match needs the same function and data
                     // that were connected.
                     g_signal_handlers_disconnect_by_func(d, reinterpret_cast<gpointer>(note_selection), data);
                     auto* chooser = GTK_FILE_CHOOSER(d);
                     // Stays empty for Cancel, Escape and closing the window, and when "Add
                     // folder" finds no folder at all.
                     std::optional<std::vector<std::string>> answer;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       answer = chosen_paths(chooser);
                     } else if (response == add_folder_response) {
                       auto folders = folders_to_add(chooser, state->selected_by_user);
                       if (!folders.empty()) answer = std::move(folders);
                     }
                     // The paths were copied out above, since the chooser cannot be asked once it
                     // is destroyed.
                     gtk_widget_destroy(GTK_WIDGET(d));
                     state->done(std::move(answer));
                   }),
                   state);
  gtk_widget_show(dialog);
}

}  // namespace

// Each letter becomes a bracket pair of its two cases and digits stay as they are: "mp4" gives
// "*.[mM][pP]4" and "m2ts" gives "*.[mM]2[tT][sS]".
std::vector<std::string> video_patterns() {
  std::vector<std::string> patterns;
  for (std::string_view ext : {"mov", "mp4", "m4v", "mxf", "mts", "m2ts"}) {
    // GTK's patterns are case-sensitive: "*.[mM][oO][vV]".
    std::string pattern = "*.";
    for (char c : ext) {
      if (c >= 'a' && c <= 'z')
        pattern += std::string("[") + c + static_cast<char>(c - 'a' + 'A') + "]";
      else
        pattern += c;
    }
    patterns.push_back(pattern);
  }
  return patterns;
}

// Must not be called on the main thread: get() would block the very loop that has to deliver the
// user's response, and would never return.
std::optional<std::vector<std::string>> choose_clips(GtkWindow* parent) {
  // Shared because std::function needs a callable that can be copied, while a promise can only be
  // moved. The copies in the lambdas also keep it alive until the answer is set.
  auto answer = std::make_shared<std::promise<std::optional<std::vector<std::string>>>>();
  auto chosen = answer->get_future();
  main_thread::run([parent, answer] {
    show_clip_chooser(parent, [answer](std::optional<std::vector<std::string>> paths) { answer->set_value(paths); });
  });
  return chosen.get();
}

// The options are read before this returns and the handler keeps only `multiple` and the callback,
// so the node need not outlive the call.
void open_dialog(GtkWindow* parent, const strict_json::Node& options, std::function<void(json::Value)> done) {
  const bool directory = option_flag(options, "directory");
  const bool multiple = option_flag(options, "multiple");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      option_text(options, "title").c_str(), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      std::string(texts::cancel).c_str(), GTK_RESPONSE_CANCEL, std::string(texts::select).c_str(),
      GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // The given path, else the home folder rather than the list of recent
  // files (where no folder can be selected).
  const std::string start = option_text(options, "defaultPath");
  // An existing folder is opened; an existing file is selected inside its folder; an empty path or
  // one that does not exist falls through to the home folder.
  if (!start.empty() && g_file_test(start.c_str(), G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
  else if (!start.empty() && g_file_test(start.c_str(), G_FILE_TEST_EXISTS))
    gtk_file_chooser_set_filename(chooser, start.c_str());
  else
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  struct State {
    bool multiple;
    std::function<void(json::Value)> done;
  };
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<State> state(static_cast<State*>(data));
                     // Null remains the answer for every response other than accept.
                     json::Value answer(nullptr);
                     if (response == GTK_RESPONSE_ACCEPT) {
                       json::Value list = json::Value::array();
                       // File names on disk need not be valid UTF-8, but JSON text must be, so
                       // each goes through the conversion first.
                       for (const auto& p : chosen_paths(GTK_FILE_CHOOSER(d))) list.push_back(text::utf8_lossy(p));
                       // With `multiple` the answer is a list even for one path, ["/a"] rather
                       // than "/a". Without it, accepting with no path leaves null.
                       if (state->multiple)
                         answer = list;
                       else if (!list.empty())
                         answer = list[0];
                     }
                     gtk_widget_destroy(GTK_WIDGET(d));
                     state->done(std::move(answer));
                   }),
                   (new State{multiple, std::move(done)}));
  gtk_widget_show(dialog);
}

void ask_dialog(GtkWindow* parent, const strict_json::Node& options, std::function<void(bool)> done) {
  GtkWidget* dialog = message_box(parent, options);
  // The page may name its own buttons; a label that is missing or not a string falls back to the
  // shell's text.
  gtk_dialog_add_button(GTK_DIALOG(dialog), option_text(options, "cancelLabel", texts::cancel).c_str(),
                        GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), option_text(options, "okLabel", texts::ok).c_str(), GTK_RESPONSE_OK);
  // Return answers OK; Escape and the close button give DELETE_EVENT,
  // which reads as Cancel.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     // Signal data is a plain pointer, so the callback was moved to the heap.
                     // Taking it into a unique_ptr frees it after this one response.
                     std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
                     // Destroyed before the callback runs, so whatever the callback opens next
                     // does not meet this modal dialog still on screen.
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*done)(response == GTK_RESPONSE_OK);
                   }),
                   new std::function<void(bool)>(std::move(done)));
  gtk_widget_show(dialog);
}

void message_dialog(GtkWindow* parent, const strict_json::Node& options, std::function<void()> done) {
  GtkWidget* dialog = message_box(parent, options);
  gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(texts::ok).c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // The response id is ignored: OK, Escape and the close button all mean the message was
  // dismissed, and each calls done.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                     std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*done)();
                   }),
                   new std::function<void()>(std::move(done)));
  gtk_widget_show(dialog);
}

}  // namespace shell::desktop
