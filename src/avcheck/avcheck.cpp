#include "avcheck/avcheck.h"

#include "base/text.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <filesystem>
#include <mutex>

namespace avcheck {

namespace {

std::once_flag REGISTER;

// Generous: discovery of a large camera file only reads its headers and a
// few frames, but a slow disk must not turn a good part into a failure.
constexpr GstClockTime discover_timeout = 120 * GST_SECOND;

void init_once() {
  std::call_once(REGISTER, [] { gst_init(nullptr, nullptr); });
}

std::optional<std::string> file_uri(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::nullopt;
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
  if (!uri) return std::nullopt;
  std::string out(uri);
  g_free(uri);
  return out;
}

// A topology counts when it was found, even if a decoder is missing: the
// census is about the tracks a player sees, not whether it can decode them.
bool has_topology(GstDiscovererInfo* info) {
  const auto result = gst_discoverer_info_get_result(info);
  return result == GST_DISCOVERER_OK || result == GST_DISCOVERER_MISSING_PLUGINS;
}

std::uint32_t count_and_free(GList* streams) {
  const auto n = static_cast<std::uint32_t>(g_list_length(streams));
  gst_discoverer_stream_info_list_free(streams);
  return n;
}

}  // namespace

std::optional<TrackCounts> tracks(const std::string& path) {
  const auto uri = file_uri(path);
  if (!uri) return std::nullopt;
  init_once();
  GstDiscoverer* discoverer = gst_discoverer_new(discover_timeout, nullptr);
  if (!discoverer) return std::nullopt;
  GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri->c_str(), nullptr);
  std::optional<TrackCounts> counts;
  if (info && has_topology(info)) {
    GList* all = gst_discoverer_info_get_stream_list(info);
    const bool any = all != nullptr;
    gst_discoverer_stream_info_list_free(all);
    if (any) {
      counts = TrackCounts{count_and_free(gst_discoverer_info_get_video_streams(info)),
                           count_and_free(gst_discoverer_info_get_audio_streams(info)), 0};
    }
  }
  if (info) g_object_unref(info);
  g_object_unref(discoverer);
  return counts;
}

}  // namespace avcheck
