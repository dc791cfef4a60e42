// Every text of the shell that a user, the page or a log reader sees.
#pragma once

#include <string_view>

namespace shell::texts {

// Rejections of the command table.
inline constexpr std::string_view command_not_found = "Command {} not found";
// fmt fills placeholders from left to right, so a new wording must keep this order: argument,
// command, reason.
inline constexpr std::string_view invalid_args = "invalid args `{}` for command `{}`: {}";
// Here the command comes first and the key second, the other way round from invalid_args.
inline constexpr std::string_view missing_key = "command {} missing required key {}";

// open_tessel.
inline constexpr std::string_view could_not_open = "Could not open {}: {}";

// The file chooser of choose_clips.
inline constexpr std::string_view choose_clips_title = "Add clips or a camera card";
inline constexpr std::string_view video_filter = "Video";
inline constexpr std::string_view add_folder = "Add folder";
inline constexpr std::string_view add = "Add";
inline constexpr std::string_view select = "Select";
inline constexpr std::string_view cancel = "Cancel";
// Keep the texts:: qualifier at each use: a using-directive for this namespace could clash with
// the ok() that functions return on success.
inline constexpr std::string_view ok = "OK";

// Menus.
inline constexpr std::string_view menu_app = "Kelvane";
// The program's name is written out here, in menu_quit and in build_failed, not built from
// menu_app, so a new name has to be put into each.
inline constexpr std::string_view menu_about = "About Kelvane";
inline constexpr std::string_view menu_quit = "Quit Kelvane";
inline constexpr std::string_view menu_edit = "Edit";
inline constexpr std::string_view menu_undo = "Undo";
inline constexpr std::string_view menu_redo = "Redo";
inline constexpr std::string_view menu_cut = "Cut";
inline constexpr std::string_view menu_copy = "Copy";
inline constexpr std::string_view menu_paste = "Paste";
inline constexpr std::string_view menu_window = "Window";
inline constexpr std::string_view menu_minimize = "Minimize";
inline constexpr std::string_view menu_maximize = "Maximize";
inline constexpr std::string_view menu_close = "Close Window";
inline constexpr std::string_view about_comments = "Cuts parts out of camera clips without re-encoding.";

// Quit negotiation lines (only with KELVANE_DEBUG).
inline constexpr std::string_view quit_asking = "[quit] asking first: {} unexported\n";
// The newline is part of the text because write_line adds none.
inline constexpr std::string_view quit_from_menu = "[quit] quit requested from the menu\n";
// Takes ready-made text, not a number: exit_request_line first turns a code of 3 into "Some(3)".
inline constexpr std::string_view quit_exit_requested = "[quit] exit requested, code {}\n";
inline constexpr std::string_view quit_window_close = "[quit] window close requested\n";
inline constexpr std::string_view quit_pending = "[quit] pending = {}\n";

// Start-up failures.
inline constexpr std::string_view context_failed = "the generated application context failed during creation: {}\n";
inline constexpr std::string_view no_context_thread = "unable to create thread with 8MiB stack\n";
inline constexpr std::string_view build_failed = "error while building Kelvane: {}\n";
inline constexpr std::string_view setup_failed = "Failed to setup app: {}\n";
inline constexpr std::string_view no_thread = "failed to spawn thread\n";
inline constexpr std::string_view player_unavailable = "Native player unavailable: {}\n";
// Ends without a newline, unlike the start-up lines above, because check_page_files returns it as
// a failure text and does not write it out.
inline constexpr std::string_view page_file_missing = "the page file {} is missing";
// Covers two cases in decompress: a broken stream, and one whose length differs from the recorded
// size.
inline constexpr std::string_view page_file_corrupt = "the page file {} does not decompress";
inline constexpr std::string_view no_display = "cannot open the display";
inline constexpr std::string_view export_program_failed = "Could not start {}: {}\n";
// A bare clause without placeholder or newline, unlike display_lost below, which is a whole line.
inline constexpr std::string_view not_beside_us = "it is not in this program's folder";
// The wording tells the reader that the partial output is gone, so it fits only where that
// deletion takes place.
inline constexpr std::string_view display_lost = "the display went away; the part being written is deleted\n";

}  // namespace shell::texts
