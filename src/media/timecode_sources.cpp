// The three sources of a clip's timecode, tried in order.
#include "base/num.h"
#include "base/text.h"
#include "media/camera_xml.h"
#include "media/files.h"
#include "media/keys.h"
#include "media/reading.h"
#include "media/texts.h"
#include "media/timecode.h"
#include "mov/tmcd.h"
#include "mxf/sony_ltc.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

// The stream whose packets carry the counter: the first "tmcd" stream,
// else the first data stream.
std::optional<std::size_t> tmcd_stream_position(const json::Value& streams) {
  for (std::size_t i = 0; i < streams.size(); ++i)
    if (text_at(streams[i], keys::codec_tag_string) == keys::tag_tmcd) return i;
  for (std::size_t i = 0; i < streams.size(); ++i)
    if (text_at(streams[i], keys::codec_type) == keys::type_data) return i;
  return std::nullopt;
}

// A track of a single sample, as cameras and ffmpeg write it: its counter
// is the sample's own four bytes, found through the file's index, its time
// the stream's start time. Finding the sample by a packet query would make
// ffprobe read the whole file looking for a second one. (ffprobe's
// "timecode" tag is that counter written out at ffmpeg's own rate, which
// need not be the track's: the bytes are the one source.)
struct SingleSample {
  std::int64_t counter = 0;
  double time = 0;
};
std::optional<SingleSample> single_sample(const std::string& path, const json::Value& stream) {
  if (text_at(stream, keys::nb_frames) != "1") return std::nullopt;
  const auto time = decimal_at(stream, keys::start_time);
  if (!time) return std::nullopt;
  auto counter = mov::first_tmcd_counter(path);
  if (!counter || !*counter) return std::nullopt;
  return SingleSample{static_cast<std::int64_t>(**counter), *time};
}

// Counts per timecode second. A frames field one below the rounded rate
// of a rate that is not whole (29 at 30000/1001) was written rounded down:
// the counter still counts every frame, and its seconds have the rounded
// rate's frames, as ffmpeg and the camera's clock read it.
std::uint32_t counts_per_second(const mov::TmcdInfo& info, double rate) {
  const std::uint32_t frames = std::max<std::uint32_t>(info.frames, 1);
  const double rounded = std::round(rate);
  const bool whole = std::fabs(rate - rounded) < 0.000001;
  if (!whole && static_cast<double>(frames) + 1 == rounded && frames == std::floor(rate)) return frames + 1;
  return frames;
}

std::optional<Timecode> from_tmcd_track(const std::string& path, const json::Value& streams) {
  auto found = mov::find_tmcd(path);
  if (!found || !*found || !streams.is_array() || streams.empty()) return std::nullopt;
  const mov::TmcdInfo& info = **found;
  const auto stream = tmcd_stream_position(streams);
  if (!stream) return std::nullopt;
  std::optional<std::int64_t> first;
  std::optional<double> sample_time;
  if (auto single = single_sample(path, streams[*stream])) {
    first = single->counter;
    sample_time = single->time;
  } else if (const auto packet = packet_at(path, *stream, 0.0)) {
    first = read_be_u32(path, packet->pos);
  }
  if (!first) return std::nullopt;
  const double rate = static_cast<double>(info.timescale) / std::max<std::uint32_t>(info.frame_duration, 1);
  const double rounded = std::fmax(std::round(rate), 1.0);
  const std::uint32_t frames = counts_per_second(info, rate);
  const bool drop = (info.flags & 1u) != 0;
  Timecode tc;
  tc.start_counter = *first;
  tc.counter_rate = frames * rate / rounded;
  tc.start_offset = 0.0;
  tc.num_frames = frames;
  tc.drop_frame = drop;
  tc.start = format_tc(*first, frames, drop);
  tc.source = std::string(texts::tc_track);
  tc.tmcd_stream = stream;
  tc.tmcd_description = info;
  tc.tmcd_sample_time = sample_time;
  return tc;
}

// The camera's LTC start. The drop-frame flag of the value decides
// dropFrame: Sony writes tcFps 30 for 29.97 material and marks drop-frame
// only there, so a fixed "no drop" would show the wrong label after the
// first minute.
std::optional<Timecode> from_camera_xml(const std::string& path, double fps) {
  const auto xml = nrt_xml(path);
  if (!xml) return std::nullopt;
  const auto ltc = mxf::sony_ltc_from_xml(*xml);
  if (!ltc) return std::nullopt;
  Timecode tc;
  constexpr auto max_counter = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  tc.start_counter = static_cast<std::int64_t>(std::min(ltc->frames, max_counter));
  tc.num_frames = ltc->fps;
  tc.drop_frame = ltc->drop_frame;
  if (fps > 0)
    tc.counter_rate = ltc->half_step ? fps * 0.5 : fps;
  else
    tc.counter_rate = static_cast<double>(ltc->fps);
  tc.start_offset = ltc->half_step && ltc->flag ? 0.5 : 0.0;
  tc.start = format_tc(tc.start_counter, ltc->fps, tc.drop_frame);
  tc.source = std::string(texts::tc_camera);
  return tc;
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
  if (auto tc = from_tmcd_track(path, streams)) return tc;
  if (auto tc = from_camera_xml(path, fps)) return tc;
  return from_tag(streams, format_tags, fps);
}

}  // namespace media
