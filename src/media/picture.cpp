#include "media/picture.h"

#include "base/num.h"
#include "base/paths.h"
#include "media/keys.h"
#include "media/probe.h"
#include "media/reading.h"
#include "media/texts.h"
#include "tools/tools.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace media {

namespace preview_colour {
Cache CACHE;
}  // namespace preview_colour

namespace {

constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A colour tag as setparams takes it. ffprobe prints the names of its own
// tables; anything else (a name it does not know, or punctuation that
// would end the option or the filter) becomes "unknown" too, so no text
// from the file reaches the filter graph as syntax.
std::string colour_value(const json::Value& stream, std::string_view key) {
  const auto value = text_at(stream, key);
  if (!value || value->empty()) return std::string(keys::colour_unknown);
  for (auto unusable : keys::colour_unusable)
    if (*value == unusable) return std::string(keys::colour_unknown);
  const bool plain = std::all_of(value->begin(), value->end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  return plain ? *value : std::string(keys::colour_unknown);
}

std::optional<std::string> cached_prefix(const std::string& path) {
  std::lock_guard<std::mutex> hold(preview_colour::CACHE.lock);
  const auto found = preview_colour::CACHE.prefixes.find(path);
  if (found == preview_colour::CACHE.prefixes.end()) return std::nullopt;
  return found->second;
}

void remember_prefix(const std::string& path, const std::string& prefix) {
  std::lock_guard<std::mutex> hold(preview_colour::CACHE.lock);
  preview_colour::CACHE.prefixes[path] = prefix;
}

// The time as ffmpeg's -ss gets it: never before the start, not-a-number
// as 0, three decimals.
std::string seek_text(double t) { return num::fixed(std::isnan(t) ? 0.0 : std::max(t, 0.0), 3); }

}  // namespace

std::string base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(bytes[i])}; };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift : {18, 12, 6, 0}) out += base64_alphabet[(v >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const std::uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += base64_alphabet[(v >> 18) & 63];
    out += base64_alphabet[(v >> 12) & 63];
    out += rest == 2 ? base64_alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string picture_string(std::string_view jpeg) { return std::string(picture_prefix) + base64(jpeg); }

Grabber find_grabber() {
  Grabber g;
  g.ffmpeg = tools::locate(tools::ffmpeg_name);
  struct stat st {};
  if (::stat(std::string(nice_path).c_str(), &st) == 0) g.nice = std::string(nice_path);
  return g;
}

std::string colour_prefix_of(const json::Value& description) {
  const json::Value* streams = member(description, keys::streams);
  if (!streams || !streams->is_array()) return {};
  for (const auto& stream : *streams) {
    if (text_at(stream, keys::codec_type) != keys::type_video) continue;
    if (text_at(stream, keys::codec_name) != keys::codec_prores) return {};
    return "setparams=color_primaries=" + colour_value(stream, keys::color_primaries) +
           ":color_trc=" + colour_value(stream, keys::color_transfer) +
           ":colorspace=" + colour_value(stream, keys::color_space) + ",";
  }
  return {};
}

std::string colour_prefix(const std::string& path) {
  if (auto known = cached_prefix(path)) return *known;
  // Worked out without the lock: two first calls for one path may both
  // describe it, and both store the same prefix.
  auto description = probe_json(path);
  const std::string prefix = description ? colour_prefix_of(*description) : std::string();
  remember_prefix(path, prefix);
  return prefix;
}

std::vector<std::string> grab_arguments(const std::string& path, double t, std::uint32_t width, bool keyframes_only,
                                        std::string_view colour) {
  std::vector<std::string> args = {"-nostdin", "-v", "error"};
  // Key frames only: the key frame at or before t (-noaccurate_seek), not
  // the first one after it, which does not exist near the end of a
  // Long-GOP clip. That frame lies before t, so its time stamp comes out
  // negative, and the constant-rate output ffmpeg picks for image2pipe
  // would drop it: passthrough keeps it.
  if (keyframes_only) args.insert(args.end(), {"-skip_frame", "nokey", "-noaccurate_seek"});
  args.insert(args.end(), {"-ss", seek_text(t), "-i", paths::absolute_path(path), "-an", "-sn", "-dn"});
  if (keyframes_only) args.insert(args.end(), {"-fps_mode", "passthrough"});
  args.insert(args.end(), {"-frames:v", "1", "-vf",
                           std::string(colour) + "scale=" + std::to_string(width) + ":-2:flags=fast_bilinear", "-f",
                           "image2pipe", "-c:v", "mjpeg", "-q:v", "5", "-"});
  return args;
}

Result<std::string> grab_jpeg_with(const Grabber& grabber, const std::string& path, double t, std::uint32_t width,
                                   bool keyframes_only) {
  if (!grabber.ffmpeg) return fail(std::string(tools::texts::missing_ffmpeg));
  auto args = grab_arguments(path, t, width, keyframes_only, colour_prefix(path));
  Result<std::string> out = std::string();
  if (grabber.nice) {
    args.insert(args.begin(), {"-n", "10", *grabber.ffmpeg});
    out = tools::run(*grabber.nice, args);
  } else {
    out = tools::run(*grabber.ffmpeg, args);
  }
  if (!out) return out.failure();
  if (out->empty()) return fail(std::string(texts::no_picture));
  return picture_string(*out);
}

Result<std::string> grab_jpeg(const std::string& path, double t, std::uint32_t width, bool keyframes_only) {
  return grab_jpeg_with(find_grabber(), path, t, width, keyframes_only);
}

}  // namespace media
