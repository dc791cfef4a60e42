/*
 * Produces picture strings for a clip by one of three routes. Poster, strip and part pictures go
 * through cached_picture, which asks the cache folder first and runs the grabber only on a miss.
 * Preview frames go straight to the grabber, and thumbnails are shared out over threads and put
 * back in time order. The functions ending in _with do the work on a given setup; the plain ones
 * look up the setup and pass it on.
 */
#include "media/pictures.h"

#include "base/num.h"
#include "base/paths.h"
#include "media/camera_xml.h"
#include "media/files.h"
#include "media/keys.h"
#include "media/paths.h"
#include "media/picture_cache.h"
#include "media/texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

namespace media {

namespace {

// The cache variants hold neither poster_width, poster_position nor part_width. After a change to
// one of them, unchanged clips still get their old cached pictures unless the variant text changes
// too.
constexpr std::uint32_t poster_width = 256;
constexpr double poster_position = 0.1;  // of the duration
constexpr std::uint32_t part_width = 240;
constexpr std::uint32_t preview_min_width = 160;
constexpr std::uint32_t preview_max_width = 1920;
constexpr std::uint32_t max_thumbnails = 40;
constexpr std::size_t thumbnail_workers = 4;

// A picture through the cache: a hit answers the stored picture string;
// a miss grabs one and stores it.
Result<std::string> cached_picture(const PictureSetup& setup, const std::string& path, const std::string& variant,
                                   double t, std::uint32_t width, bool keyframes_only) {
  // Stays empty without a cache folder; the picture is then neither looked up nor stored, but
  // still made.
  std::optional<std::string> file;
  // The key takes the clip's size and time before the grab. If the clip changes meanwhile, the
  // picture lands under the old key, which lookups for the changed clip no longer use.
  if (setup.cache_folder) file = cache_file(*setup.cache_folder, cache_key(path, variant));
  if (file)
    if (auto hit = read_cached(*file)) return std::move(*hit);
  auto picture = grab_jpeg_with(setup.grabber, path, t, width, keyframes_only);
  // A failed grab is not stored, so the next call tries again.
  if (picture && file) write_cached(*file, *picture);
  return picture;
}

using Slots = std::vector<std::optional<std::string>>;

// Worker w's pictures: every fourth from w on. Each worker runs and waits
// for its own ffmpeg, so the child is reaped by the thread that started it.
Slots thumbnail_worker(const Grabber& grabber, const std::string& path, const std::vector<double>& times,
                       std::uint32_t width, std::size_t w) {
  Slots mine;
  // An exception that leaves a thread's function ends the whole process, so standard exceptions
  // stop here.
  try {
    for (std::size_t i = w; i < times.size(); i += thumbnail_workers) {
      auto picture = grab_jpeg_with(grabber, path, times[i], width, true);
      // A failed picture still takes a place: entry k of worker w must stand for time w + 4k, or
      // the merge would shift the later ones.
      mine.push_back(picture ? std::optional<std::string>(std::move(*picture)) : std::nullopt);
    }
  } catch (const std::exception&) {
    mine.clear();  // a worker that ends abnormally leaves all its slots null
  }
  return mine;
}

}  // namespace

PictureSetup find_picture_setup() { return PictureSetup{find_grabber(), cache_dir()}; }

std::optional<std::string> camera_thumbnail(const std::string& path) {
  const auto stem = file_stem(path);
  const auto folder = parent_folder(path);
  // The clip /card/Clip/A001.MXF gives the folder /card/Clip and the card /card, so one candidate
  // is /card/Thmbnl/A001T01.JPG.
  const auto card = folder ? parent_folder(*folder) : std::nullopt;
  if (!stem || !card) return std::nullopt;
  for (auto thumbnails : keys::thumbnail_folders) {
    const std::string thumbnail_folder = paths::join_path(*card, std::string(thumbnails));
    for (auto name : keys::thumbnail_names) {
      const auto file = paths::join_path(thumbnail_folder, fmt::format(fmt::runtime(name), *stem));
      if (auto jpeg = read_small_regular_file(file, max_sidecar_bytes)) return picture_string(*jpeg);
    }
  }
  return std::nullopt;
}

std::string poster_variant() { return "poster"; }
std::string part_variant(double t) { return "part:" + num::fixed(t, 3); }
// Times that agree to three decimals share one cache file; the width is in the key because callers
// choose it.
std::string strip_variant(double t, std::uint32_t width) {
  return "strip:" + num::fixed(t, 3) + ":" + std::to_string(width);
}

std::vector<double> thumbnail_times(double duration_s, std::uint32_t count) {
  const std::uint32_t n = count == 0 ? 1 : std::min(count, max_thumbnails);
  std::vector<double> times;
  // The half step puts each time in the middle of its share, away from both ends: 10 s and 4
  // pictures give 1.25, 3.75, 6.25 and 8.75.
  for (std::uint32_t i = 0; i < n; ++i) times.push_back(((i + 0.5) * duration_s) / n);
  return times;
}

Result<std::string> clip_poster_with(const PictureSetup& setup, const std::string& path, double duration_s) {
  // The camera's picture is looked for on each call, ahead of the cache, and is not copied into
  // it.
  if (auto own = camera_thumbnail(path)) return std::move(*own);
  return cached_picture(setup, path, poster_variant(), poster_position * duration_s, poster_width, true);
}

Result<std::string> strip_picture_with(const PictureSetup& setup, const std::string& path, double t,
                                       std::uint32_t width) {
  return cached_picture(setup, path, strip_variant(t, width), t, width, true);
}

Result<std::string> part_picture_with(const PictureSetup& setup, const std::string& path, double t) {
  return cached_picture(setup, path, part_variant(t), t, part_width, false);
}

Result<std::string> preview_frame_with(const Grabber& grabber, const std::string& path, double t,
                                       std::uint32_t width) {
  return grab_jpeg_with(grabber, path, t, std::clamp(width, preview_min_width, preview_max_width), false);
}

Result<Slots> thumbnails_with(const Grabber& grabber, const std::string& path, double duration_s,
                              std::uint32_t count, std::uint32_t width) {
  const auto times = thumbnail_times(duration_s, count);
  // Sized before the threads start and not resized while they run: each worker writes only its own
  // element, so no lock is needed.
  std::vector<Slots> found(thumbnail_workers);
  std::vector<std::thread> workers;
  std::string not_started;
  for (std::size_t w = 0; w < thumbnail_workers; ++w) {
    try {
      // w is copied because the loop goes on changing it; the other captures are references, which
      // hold because the threads are joined before this function returns.
      workers.emplace_back([&, w] { found[w] = thumbnail_worker(grabber, path, times, width, w); });
    } catch (const std::system_error& e) {
      not_started = e.what();
      break;
    }
  }
  // Threads already running are joined even when a later one could not start, since destroying a
  // joinable thread ends the process.
  for (auto& worker : workers) worker.join();
  if (!not_started.empty()) return fail(fmt::format(fmt::runtime(texts::could_not_start_workers), not_started));
  Slots answers(times.size());
  // Undoes the workers' stride: entry 2 of worker 1 goes to slot 1 + 2 × 4 = 9. Slots of a worker
  // that came back empty stay null.
  for (std::size_t w = 0; w < thumbnail_workers; ++w)
    for (std::size_t k = 0; k < found[w].size(); ++k) answers[w + k * thumbnail_workers] = std::move(found[w][k]);
  return answers;
}

Result<std::string> clip_poster(const std::string& path, double duration_s) {
  return clip_poster_with(find_picture_setup(), path, duration_s);
}

Result<std::string> strip_picture(const std::string& path, double t, std::uint32_t width) {
  return strip_picture_with(find_picture_setup(), path, t, width);
}

Result<std::string> part_picture(const std::string& path, double t) {
  return part_picture_with(find_picture_setup(), path, t);
}

Result<std::string> preview_frame(const std::string& path, double t, std::uint32_t width) {
  return preview_frame_with(find_grabber(), path, t, width);
}

Result<Slots> thumbnails(const std::string& path, double duration_s, std::uint32_t count, std::uint32_t width) {
  return thumbnails_with(find_grabber(), path, duration_s, count, width);
}

}  // namespace media
