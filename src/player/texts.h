// The player's texts: errors the page receives and diagnostic lines.
#pragma once

#include <string_view>

namespace player::texts {

inline constexpr std::string_view not_available = "The player is not available";
inline constexpr std::string_view not_created = "mpv could not be created";
inline constexpr std::string_view start = "mpv start";
inline constexpr std::string_view pause = "pause";
// A clip the player opened but shows no picture of (its pictures cannot be
// decoded or are missing).
inline constexpr std::string_view no_picture = "The player cannot show this clip's pictures";
inline constexpr std::string_view files_gone = "The exported files are no longer there";
inline constexpr std::string_view spawn_failed = "failed to spawn thread";

// "{}: {}": what was done, then libmpv's message.
inline constexpr std::string_view check_failed = "{}: {}";
inline constexpr std::string_view option_failed = "mpv option {}={} failed: {}\n";
inline constexpr std::string_view render_context_failed = "mpv render context failed: {}\n";
inline constexpr std::string_view status_in_brackets = "<{}>";
inline constexpr std::string_view debug_line =
    "[player] render_ctx={} frames={} fbo={} size={}x{} view={} file={} time={} paused={} hwdec={} "
    "video={}x{} pix={} drops={}\n";
inline constexpr std::string_view debug_view = "[player] webview opaque={} window opaque={} webview_is_content={}\n";
inline constexpr std::string_view snapshot_written = "[snapshot] {} {}\n";
inline constexpr std::string_view snapshot_not_allowed = "[snapshot] not allowed\n";
inline constexpr std::string_view snapshot_path = "{}{}.png";

}  // namespace player::texts
