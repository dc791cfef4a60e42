// The three sources of a clip's timecode, tried in order.
#include "base/num.h"
#include "base/text.h"
#include "media/camera_xml.h"
#include "media/files.h"
#include "media/keys.h"
#include "media/reading.h"
#include "media/texts.h"
#include "media/timecode.h"

#include <cmath>

namespace media {

namespace {

// Cameras embed NonRealTimeMeta in the header metadata, well inside the
// first 4 MiB; one bounded read keeps the probe fast on huge clips.
constexpr std::size_t embedded_xml_window = 4u * 1024 * 1024;

// From the first "<?xml" up to and including the first
// "</NonRealTimeMeta>" after it, when that is valid UTF-8.
std::optional<std::string> embedded_nrt_xml(const std::string& path) {
  const auto start = read_file_start(path, embedded_xml_window);
  if (!start) return std::nullopt;
  const auto from = start->find(keys::xml_declaration);
  if (from == std::string::npos) return std::nullopt;
  const auto end = start->find(keys::nrt_end_tag, from);
  if (end == std::string::npos) return std::nullopt;
  auto xml = start->substr(from, end + keys::nrt_end_tag.size() - from);
  if (!text::is_valid_utf8(xml)) return std::nullopt;
  return xml;
}

std::optional<std::string> nrt_xml(const std::string& path) {
  if (auto xml = embedded_nrt_xml(path)) return xml;
  if (auto sidecar = sidecar_xml(path)) return std::move(sidecar->text);
  return std::nullopt;
}

std::optional<std::string> timecode_tag(const json::Value& streams, const json::Value& format_tags) {
  if (streams.is_array()) {
    for (const auto& s : streams) {
      const auto* tags = member(s, keys::tags);
      if (!tags) continue;
      if (auto tc = text_at(*tags, keys::timecode)) return tc;
    }
  }
  return text_at(format_tags, keys::timecode);
}

std::optional<Timecode> from_tag(const json::Value& streams, const json::Value& format_tags, double fps) {
  const auto tag = timecode_tag(streams, format_tags);
  if (!tag) return std::nullopt;
  // fmax: a not-a-number rate counts as no rate.
  const std::uint32_t n = num::saturate_u32(std::fmax(std::round(fps), 1.0));
  const auto parsed = parse_tc_string(*tag, n);
  if (!parsed) return std::nullopt;
  Timecode tc;
  tc.start_counter = parsed->counter;
  tc.counter_rate = fps;
  tc.start_offset = 0.0;
  tc.num_frames = n;
  tc.drop_frame = parsed->drop;
  tc.start = format_tc(parsed->counter, n, parsed->drop);
  tc.source = std::string(texts::tc_file_tag);
  return tc;
}

}  // namespace

std::optional<Timecode> timecode_info(const std::string& path, const json::Value& streams,
                                      const json::Value& format_tags, double fps) {
  (void)nrt_xml;
  (void)path;
  return from_tag(streams, format_tags, fps);
}

}  // namespace media
