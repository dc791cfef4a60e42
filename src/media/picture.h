// One JPEG still of a clip, made by ffmpeg, as a picture string: the text
// "data:image/jpeg;base64," followed by the Base64 of the JPEG bytes
// (RFC 4648 section 4, "=" padding, no line breaks).
//
// ffmpeg seeks on the input side to t, decodes one frame (only key frames
// in the keyframes-only form, which answers the key frame at or before t),
// scales it to `width` with the height kept even and proportional, and
// writes it to its standard output. It runs at niceness 10 through
// /usr/bin/nice when that exists. ProRes frames first get their colour
// properties from the stream's tags (the colour prefix of the filter),
// worked out once per path per process.
#pragma once

#include "base/json.h"
#include "base/result.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media {

inline constexpr std::string_view picture_prefix = "data:image/jpeg;base64,";
inline constexpr std::string_view nice_path = "/usr/bin/nice";

std::string base64(std::string_view bytes);
std::string picture_string(std::string_view jpeg);

// The programs a grab runs: ffmpeg (nothing when it is missing) and the
// nice wrapper (nothing when the system has none).
struct Grabber {
  std::optional<std::string> ffmpeg;
  std::optional<std::string> nice;
};
// Our own ffmpeg and the system's nice, as the application runs them.
Grabber find_grabber();

namespace preview_colour {
// Path text, exactly as a command received it, to its colour prefix
// (possibly empty). Entries are only added; the lock is held for one
// lookup or one insert, never while a tool runs.
struct Cache {
  std::mutex lock;
  std::map<std::string, std::string, std::less<>> prefixes;
};
extern Cache CACHE;
}  // namespace preview_colour

// The colour prefix from ffprobe's description: "setparams=..." ending in
// "," for a ProRes first video stream, empty for anything else.
std::string colour_prefix_of(const json::Value& description);
// The prefix of a path through preview_colour::CACHE; a description that
// fails gives (and keeps) the empty prefix.
std::string colour_prefix(const std::string& path);

// ffmpeg's arguments for one picture, in order.
std::vector<std::string> grab_arguments(const std::string& path, double t, std::uint32_t width, bool keyframes_only,
                                        std::string_view colour);

Result<std::string> grab_jpeg_with(const Grabber& grabber, const std::string& path, double t, std::uint32_t width,
                                   bool keyframes_only);
Result<std::string> grab_jpeg(const std::string& path, double t, std::uint32_t width, bool keyframes_only);

}  // namespace media
