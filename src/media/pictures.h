// The picture commands: JPEG stills of a clip as picture strings
// ("data:image/jpeg;base64," and the Base64 of the JPEG bytes), made by
// ffmpeg. Each blocks until its pictures are made; the shell runs them off
// the main thread. Times and durations are seconds of media time.
//
//   clip_poster    the camera's own thumbnail on the card, else 256 px wide
//                  at a tenth of the duration, keyframes only; cached
//   strip_picture  `width` px wide at t, keyframes only; cached
//   part_picture   240 px wide at t, the exact frame; cached
//   preview_frame  `width` (kept within 160..1920) px wide at t, the exact
//                  frame; not cached
//   thumbnails     `count` (0 counts as 1, at most 40) pictures `width` px
//                  wide, evenly spaced, keyframes only, made by four
//                  workers; a picture that fails is null in its slot
#pragma once

#include "base/result.h"
#include "media/picture.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace media {

Result<std::string> clip_poster(const std::string& path, double duration_s);
Result<std::string> strip_picture(const std::string& path, double t, std::uint32_t width);
Result<std::string> part_picture(const std::string& path, double t);
Result<std::string> preview_frame(const std::string& path, double t, std::uint32_t width);
Result<std::vector<std::optional<std::string>>> thumbnails(const std::string& path, double duration_s,
                                                           std::uint32_t count, std::uint32_t width);

// The same bodies on a given grabber and cache folder (nothing: no cache),
// which the functions above find for themselves: for tests and benchmarks.

struct PictureSetup {
  Grabber grabber;
  std::optional<std::string> cache_folder;
};
// The grabber and the cache folder (created when missing) as the
// application uses them.
PictureSetup find_picture_setup();

// The camera's own thumbnail of a clip on a card: parent of the clip's
// folder / Thmbnl, THMBNL or thmbnl / stem + "T01.JPG" or "T01.jpg", the
// first that is a regular file of at most 16 MiB, as a picture string.
std::optional<std::string> camera_thumbnail(const std::string& path);

// Cache variants.
std::string poster_variant();
std::string part_variant(double t);
std::string strip_variant(double t, std::uint32_t width);

// Evenly spaced times: ((i + 0.5) × duration) ÷ n, n from count (0 counts
// as 1, at most 40).
std::vector<double> thumbnail_times(double duration_s, std::uint32_t count);

Result<std::string> clip_poster_with(const PictureSetup& setup, const std::string& path, double duration_s);
Result<std::string> strip_picture_with(const PictureSetup& setup, const std::string& path, double t,
                                       std::uint32_t width);
Result<std::string> part_picture_with(const PictureSetup& setup, const std::string& path, double t);
Result<std::string> preview_frame_with(const Grabber& grabber, const std::string& path, double t, std::uint32_t width);
Result<std::vector<std::optional<std::string>>> thumbnails_with(const Grabber& grabber, const std::string& path,
                                                                double duration_s, std::uint32_t count,
                                                                std::uint32_t width);

}  // namespace media
