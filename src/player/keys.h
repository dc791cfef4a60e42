// Names the player hands to libmpv and to the page, written once.
#pragma once

#include <array>
#include <string_view>

namespace player::keys {

struct Option {
  std::string_view name;
  std::string_view value;
};

// Set in this order before libmpv starts. There is no VideoToolbox on
// Linux: "auto-safe" lets libmpv pick a hardware decoder it trusts (VA-API,
// VDPAU) and fall back to software decoding. Debian 12's libmpv (0.35)
// takes the colour around the picture as "background"; "background-color"
// is the name only later versions know.
inline constexpr std::array<Option, 19> options = {{
    {"config", "no"},
    {"terminal", "no"},
    {"vo", "libmpv"},
    {"hwdec", "auto-safe"},
    {"idle", "yes"},
    {"keep-open", "yes"},
    {"pause", "yes"},
    {"hr-seek", "yes"},
    {"hr-seek-framedrop", "yes"},
    {"input-default-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"osc", "no"},
    {"osd-level", "0"},
    {"load-scripts", "no"},
    {"ytdl", "no"},
    {"audio-display", "no"},
    {"background", "#e1e6ea"},
    {"demuxer-max-bytes", "400MiB"},
    {"demuxer-max-back-bytes", "200MiB"},
}};

// Properties.
inline constexpr std::string_view time_pos = "time-pos";
inline constexpr std::string_view pause = "pause";
inline constexpr std::string_view duration = "duration";
inline constexpr std::string_view eof_reached = "eof-reached";
inline constexpr std::string_view start = "start";
inline constexpr std::string_view filename = "filename";
inline constexpr std::string_view hwdec_current = "hwdec-current";
inline constexpr std::string_view width = "width";
inline constexpr std::string_view height = "height";
inline constexpr std::string_view pixel_format = "video-params/pixelformat";
inline constexpr std::string_view frame_drops = "frame-drop-count";
// Readable once a picture of the file has reached the video output; the
// decoder's own parameters ("video-params") are there before any picture is.
inline constexpr std::string_view video_out_width = "video-out-params/w";

// How far before an exact seek's target the demuxer is asked to seek, so
// that decoding starts at a keyframe at or before the target. libavformat
// seeks MPEG transport streams (AVCHD's MTS and M2TS) only to about the
// target, and decoding then starts at the next keyframe: a whole GOP late
// at worst. The offset must be at least the keyframe spacing; AVCHD keeps
// keyframes at most a second apart, and 1.5 s leaves room. Other files seek
// to the keyframe before the target on their own and keep 0, which spares
// every exact seek the decoding of 1.5 s more.
inline constexpr std::string_view seek_offset = "hr-seek-demuxer-offset";
inline constexpr std::string_view transport_stream_seek_offset = "1.5";
inline constexpr std::string_view precise_seek_offset = "0";
inline constexpr std::array<std::string_view, 2> transport_stream_extensions = {"mts", "m2ts"};

// Observed properties: reply id, name and libmpv format (5 double, 3 flag),
// registered in this order.
struct Observed {
  unsigned long long reply_id;
  std::string_view name;
  int format;
};
inline constexpr std::array<Observed, 4> observed = {{
    {1, time_pos, 5},
    {2, pause, 3},
    {3, duration, 5},
    {4, eof_reached, 3},
}};

// Flag values as libmpv's string properties take them.
inline constexpr std::string_view yes = "yes";
inline constexpr std::string_view no = "no";

// Command words.
inline constexpr std::string_view loadfile = "loadfile";
inline constexpr std::string_view replace = "replace";
// The key of loadfile's answer that names the new playlist entry.
inline constexpr std::string_view playlist_entry_id = "playlist_entry_id";
inline constexpr std::string_view seek = "seek";
inline constexpr std::string_view absolute_exact = "absolute+exact";
inline constexpr std::string_view absolute_keyframes = "absolute+keyframes";
inline constexpr std::string_view frame_step = "frame-step";
inline constexpr std::string_view frame_back_step = "frame-back-step";
inline constexpr std::string_view stop = "stop";

// Events to the page.
inline constexpr std::string_view player_state = "player-state";
inline constexpr std::string_view player_loaded = "player-loaded";
inline constexpr std::string_view player_failed = "player-failed";

// Environment switches.
inline constexpr const char* env_debug = "KELVANE_DEBUG";
inline constexpr const char* env_snapshot = "KELVANE_SNAPSHOT";
inline constexpr const char* env_video_above = "KELVANE_VIDEO_ABOVE";

// The desktop's file manager on the session bus.
inline constexpr const char* file_manager_name = "org.freedesktop.FileManager1";
inline constexpr const char* file_manager_path = "/org/freedesktop/FileManager1";
inline constexpr const char* file_manager_interface = "org.freedesktop.FileManager1";
inline constexpr const char* show_items = "ShowItems";
// Opens a folder with the desktop's preferred application.
inline constexpr const char* xdg_open = "/usr/bin/xdg-open";

}  // namespace player::keys
