#include "export/cut_points.h"

#include "base/num.h"
#include "export/packets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace export_ {

namespace {

constexpr double look_back = 12.0;     // seconds searched for a keyframe before the start
constexpr double look_ahead = 12.0;    // and after the end
constexpr double window_margin = 0.05;
constexpr double key_slack = 0.0001;   // a keyframe this close counts as on the point
constexpr double frame_slack = 0.000001;

// Where a part that ends at the keyframe at `k` (packets in decode order)
// really ends: the pictures decoded after an open-GOP keyframe but shown
// before it (its leading pictures) reference it, so a part without the
// keyframe must end before them too, or they would decode damaged.
double clean_end_at(const std::vector<Packet>& packets, std::size_t k) {
  double end = packets[k].pts;
  for (std::size_t i = k + 1; i < packets.size() && !packets[i].key; ++i) end = std::fmin(end, packets[i].pts);
  return end;
}

}  // namespace

bool runs_to_the_end(double end, double duration) {
  constexpr double end_slack = 0.001;
  return !(end < duration - end_slack);
}

std::pair<double, double> requested_range(double in_point, double out_point, double handles, double duration) {
  return {std::fmax(in_point - handles, 0.0), std::fmin(out_point + handles, duration)};
}

std::pair<std::uint64_t, std::uint64_t> frames_for(double requested_start, double requested_end, double fps) {
  const std::uint64_t first = num::saturate_u64(std::floor(requested_start * fps + frame_slack));
  std::uint64_t end = num::saturate_u64(std::ceil(requested_end * fps - frame_slack));
  if (first == std::numeric_limits<std::uint64_t>::max()) return {first, first};
  return {first, std::max(end, first + 1)};
}

Result<CutPoints> keyframe_cut_points(const std::string& ffprobe, const std::string& source, std::uint64_t stream,
                                      double requested_start, double requested_end, double duration,
                                      double time_offset, const StartCheck& decodes_alone, bool seekable) {
  const Window before{requested_start - look_back + time_offset, requested_start + window_margin + time_offset};
  // A part that runs to the clip's end needs no keyframe after it.
  const bool to_the_end = runs_to_the_end(requested_end, duration);
  const Window after{requested_end - window_margin + time_offset, requested_end + look_ahead + time_offset};
  std::vector<Packet> head, tail;
  if (!seekable) {
    // Both windows from one reading from the file's beginning: a seek
    // would only guess where they lie, and so would the times it gives.
    auto listed = packets_with(ffprobe, source, stream, Window{before_any_packet, to_the_end ? before.end : after.end});
    if (!listed) return listed.failure();
    for (const auto& p : *listed) {
      if (p.pts <= before.end) head.push_back(p);
      if (!to_the_end && p.pts >= after.start) tail.push_back(p);
    }
  } else if (to_the_end) {
    auto listed = packets_with(ffprobe, source, stream, before);
    if (!listed) return listed.failure();
    head = std::move(*listed);
  } else {
    auto listed = packets_in_two_windows_with(ffprobe, source, stream, before, after);
    if (!listed) return listed.failure();
    head = std::move(listed->earlier);
    tail = std::move(listed->later);
  }
  double start = -std::numeric_limits<double>::infinity();
  for (const auto& p : head) {
    const double t = p.pts - time_offset;
    if (p.key && t <= requested_start + key_slack && t > start && (!decodes_alone || decodes_alone(p))) start = t;
  }
  // No keyframe found: from the clip's start. An edit-listed source shows
  // its first keyframe before 0; the part then starts at 0 as well, and
  // ffmpeg keeps the hidden pre-roll in it.
  if (!std::isfinite(start) || start < 0) start = 0;

  CutPoints cut{start, duration, std::move(head)};
  if (to_the_end) return cut;
  double end = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < tail.size(); ++k) {
    if (!tail[k].key) continue;
    const double t = clean_end_at(tail, k) - time_offset;
    if (t > start && t >= requested_end - key_slack && t < end) end = t;
  }
  if (std::isfinite(end)) cut.end = std::fmin(end, duration);
  return cut;
}

bool opens_a_sequence(const std::string& path, const Packet& packet) {
  static constexpr std::uint8_t sequence_header[] = {0x00, 0x00, 0x01, 0xB3};
  auto head = read_at(path, packet.pos, sizeof sequence_header);
  return head && std::equal(head->begin(), head->end(), std::begin(sequence_header));
}

}  // namespace export_
