#include "export/sample_run.h"

#include "base/num.h"
#include "base/text.h"
#include "export/keys.h"
#include "export/run_bytes.h"
#include "export/streams.h"
#include "export/texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace export_ {

namespace {

// Codecs whose packets hold nothing but samples of a fixed number of bytes.
constexpr std::string_view plain_sample_codecs[] = {
    "pcm_s8",    "pcm_u8",    "pcm_s16le", "pcm_s16be", "pcm_u16le", "pcm_u16be", "pcm_s24le", "pcm_s24be",
    "pcm_u24le", "pcm_u24be", "pcm_s32le", "pcm_s32be", "pcm_u32le", "pcm_u32be", "pcm_s64le", "pcm_s64be",
    "pcm_f32le", "pcm_f32be", "pcm_f64le", "pcm_f64be", "pcm_alaw",  "pcm_mulaw"};

constexpr double search_radius = 1.0;  // seconds around where the part's first sample belongs
constexpr std::uint64_t probe_bytes_max = 4096;
constexpr std::uint64_t silence_scan_max = 64 * 1024 * 1024;
constexpr std::uint64_t scan_block = 64 * 1024;
constexpr std::size_t matches_kept = 8;
constexpr double tolerance = 0.0001;
constexpr double least_time_tolerance = 0.001;
constexpr double infinity = std::numeric_limits<double>::infinity();

std::string seconds(double t) { return num::fixed(t, 3); }

// One file's packets of the stream, read as one stream of samples.
struct Samples {
  const std::vector<Packet>& packets;
  ByteMap map;
  SampleLayout layout;

  double seconds_of(std::uint64_t bytes) const {
    return static_cast<double>(bytes / layout.frame_bytes) / layout.rate;
  }
  // When the sample that starts at byte `at` is heard; at the stream's end,
  // when its last sample ends.
  double time_at(std::uint64_t at) const {
    if (auto pos = position_of(map, at)) return packets[pos->packet].pts + seconds_of(pos->offset);
    for (std::size_t j = packets.size(); j-- > 0;)
      if (packets[j].size > 0) return packets[j].pts + seconds_of(packets[j].size);
    return std::numeric_limits<double>::quiet_NaN();
  }
  double end_of(std::size_t j) const { return packets[j].pts + seconds_of(packets[j].size); }
};

bool whole_samples(const std::vector<Packet>& list, std::uint64_t frame_bytes) {
  return std::all_of(list.begin(), list.end(), [&](const Packet& p) { return p.size % frame_bytes == 0; });
}

Result<std::vector<std::uint8_t>> read_stream(const std::string& path, const Samples& s, std::uint64_t from,
                                              std::uint64_t count) {
  std::vector<std::uint8_t> bytes;
  const auto at = position_of(s.map, from);
  if (!at || count == 0) return bytes;
  auto reader = open_packet_reader(path, s.packets, at->packet);
  if (!reader) return reader.failure();
  reader->offset = at->offset;
  bytes.resize(static_cast<std::size_t>(std::min(count, s.map.total() - from)));
  auto got = read_exact(*reader, bytes);
  if (!got) return got.failure();
  if (!*got) bytes.clear();
  return bytes;
}

// Where the part's samples first change: a probe taken there tells the
// run's place apart where the part begins in silence, which any place of
// the source's silence would match.
Result<std::uint64_t> first_change(const std::string& path, const Samples& part) {
  const std::uint64_t frame = part.layout.frame_bytes;
  std::vector<std::uint8_t> first;
  const std::uint64_t scanned = std::min(part.map.total(), silence_scan_max);
  for (std::uint64_t at = 0; at < scanned; at += scan_block) {
    auto block = read_stream(path, part, at, std::min(scan_block, scanned - at));
    if (!block) return block.failure();
    if (first.empty())
      first.assign(block->begin(), block->begin() + static_cast<long>(std::min<std::uint64_t>(frame, block->size())));
    for (std::uint64_t i = 0; i + frame <= block->size(); i += frame) {
      if (std::memcmp(block->data() + i, first.data(), frame) != 0) return at + i > frame ? at + i - frame : 0;
    }
  }
  return 0;
}

// Run starts (source bytes) within the search radius of `target`, nearest
// first, whose bytes at `probe_at` on equal the part's probe there.
Result<std::vector<std::uint64_t>> matching_starts(const StreamTask& t, const Samples& source, double target,
                                                   std::uint64_t probe_at, const std::vector<std::uint8_t>& probe) {
  std::vector<std::uint64_t> matches;
  const auto& list = source.packets;
  std::optional<std::size_t> first, last;
  for (std::size_t j = 0; j < list.size(); ++j) {
    if (list[j].size == 0 || !std::isfinite(list[j].pts)) continue;
    if (source.end_of(j) < target - search_radius || list[j].pts > target + search_radius) continue;
    if (!first) first = j;
    last = j;
  }
  if (!first) return matches;
  const std::uint64_t low = source.map.starts[*first], high = source.map.starts[*last + 1];
  auto region = read_stream(t.source, source, low + probe_at, high - low + probe.size());
  if (!region) return region.failure();
  // The sample nearest the target, then outwards from it.
  std::uint64_t nearest = low;
  double best = infinity;
  const std::uint64_t frame = source.layout.frame_bytes;
  for (std::size_t j = *first; j <= *last; ++j) {
    const double samples = static_cast<double>(list[j].size / frame);
    if (samples == 0) continue;
    const double k = std::clamp(std::round((target - list[j].pts) * source.layout.rate), 0.0, samples - 1);
    const double distance = std::fabs(list[j].pts + k / source.layout.rate - target);
    if (distance < best) {
      best = distance;
      nearest = source.map.starts[j] + static_cast<std::uint64_t>(k) * frame;
    }
  }
  const auto probe_matches = [&](std::uint64_t start) {
    const std::uint64_t at = start - low;
    return at + probe.size() <= region->size() && std::memcmp(region->data() + at, probe.data(), probe.size()) == 0;
  };
  for (std::uint64_t step = 0; matches.size() < matches_kept; step += frame) {
    const bool later = nearest + step < high, earlier = step <= nearest - low;
    if (!later && !earlier) break;
    if (later && probe_matches(nearest + step)) matches.push_back(nearest + step);
    if (step > 0 && earlier && matches.size() < matches_kept && probe_matches(nearest - step))
      matches.push_back(nearest - step);
  }
  return matches;
}

// Whether a sample heard at `time` lies in the cut: it ends after the cut
// starts and starts before the cut ends.
bool heard_in_cut(const StreamTask& t, const Samples& s, double time) {
  return time < t.cut_end - tolerance && time + 1 / s.layout.rate > t.cut_start + tolerance;
}

// Part packets flagged to be skipped inside the cut whose samples the
// source doesn't hide too (the pre-roll before the cut is hidden on
// purpose).
std::uint64_t skipped_count(const StreamTask& t, const Samples& source, const ByteMap& part_map, std::uint64_t run,
                            double offset) {
  std::uint64_t count = 0;
  const auto& part = t.part_packets;
  for (std::size_t k = 0; k < part.size(); ++k) {
    if (!part[k].discard) continue;
    const auto at = position_of(source.map, run + part_map.starts[k]);
    if (at && source.packets[at->packet].discard) continue;
    if (std::isfinite(offset) && k + 1 < part.size() && !(part[k + 1].pts > t.cut_start - offset + tolerance)) continue;
    ++count;
  }
  return count;
}

// The source packets of the cut whose samples the run lacks, before its
// start or after its end.
std::uint64_t missing_count(const StreamTask& t, const Samples& source, std::uint64_t run, std::uint64_t run_end) {
  const std::uint64_t frame = source.layout.frame_bytes;
  const bool head = run >= frame && heard_in_cut(t, source, source.time_at(run - frame));
  const bool tail = run_end < source.map.total() && heard_in_cut(t, source, source.time_at(run_end));
  if (!head && !tail) return 0;
  std::uint64_t count = 0;
  const auto& list = source.packets;
  for (std::size_t j = 0; j < list.size(); ++j) {
    if (list[j].size == 0 || !(list[j].pts < t.cut_end - tolerance && source.end_of(j) > t.cut_start + tolerance))
      continue;
    if ((head && source.map.starts[j] < run) || (tail && source.map.starts[j + 1] > run_end)) ++count;
  }
  return count;
}

struct Mistimed {
  std::uint64_t count = 0;
  double part = 0, source = 0;
};

// Every part packet at the time its first sample has in the source,
// relative to the first sample of the run: within one stream of samples
// times are exact but for the rounding of each file's time base. Where
// the run lies against the picture is the sound's shift, judged with the
// other streams.
Mistimed mistimed(const StreamTask& t, const Samples& source, const ByteMap& part_map, std::uint64_t run,
                  const TimeReference& ref) {
  Mistimed m;
  const auto& part = t.part_packets;
  const double allowed = std::max(least_time_tolerance, 2 / source.layout.rate);
  for (std::size_t k = 0; k < part.size(); ++k) {
    if (part[k].size == 0) continue;
    const double in_part = part[k].pts - ref.part;
    const double in_source = source.time_at(run + part_map.starts[k]) - ref.source;
    if (!std::isfinite(in_part) || !std::isfinite(in_source)) continue;
    if (std::fabs(in_part - in_source) <= allowed) continue;
    if (m.count++ == 0) {
      m.part = in_part;
      m.source = in_source;
    }
  }
  return m;
}

StreamProof judge_samples(const StreamTask& t, StreamCheck check, const Samples& source, const ByteMap& part_map,
                          std::uint64_t run) {
  const double start = source.time_at(run);
  const double offset = start - t.part_packets.front().pts;
  const TimeReference own{t.part_packets.front().pts, start};
  StreamProof proof{std::move(check), std::isfinite(offset) ? std::optional(offset) : std::nullopt, own};
  proof.check.identical = true;
  proof.check.ok = false;
  if (auto s = skipped_count(t, source, part_map, run, offset); s > 0) {
    proof.check.note = fmt::format(texts::packets_skipped, s);
  } else if (auto missing = missing_count(t, source, run, run + part_map.total()); missing > 0) {
    proof.check.note = fmt::format(texts::packets_missing, missing, text::ascii_lower(t.kind));
  } else if (auto m = mistimed(t, source, part_map, run, own); m.count > 0) {
    proof.check.note = fmt::format(texts::packets_at_other_times, m.count, seconds(m.part), seconds(m.source));
  } else {
    proof.check.ok = true;
  }
  return proof;
}

StreamProof not_found(StreamCheck check, std::string note) {
  check.identical = false;
  check.ok = false;
  check.note = std::move(note);
  return StreamProof{std::move(check), std::nullopt, std::nullopt};
}

std::optional<double> positive_number(const json::Value& v) {
  std::optional<double> n = v.is_number() ? std::optional(v.get<double>()) : number_text(v);
  return n && *n > 0 && std::isfinite(*n) ? n : std::nullopt;
}

}  // namespace

std::optional<SampleLayout> sample_layout(const json::Value& stream) {
  const auto& codec = field(stream, keys::codec_name);
  if (field(stream, keys::codec_type) != "audio" || !codec.is_string()) return std::nullopt;
  const auto name = codec.get<std::string>();
  if (std::find(std::begin(plain_sample_codecs), std::end(plain_sample_codecs), name) == std::end(plain_sample_codecs))
    return std::nullopt;
  const auto channels = positive_number(field(stream, keys::channels));
  const auto bits = positive_number(field(stream, keys::bits_per_sample));
  const auto rate = positive_number(field(stream, keys::sample_rate));
  if (!channels || !bits || !rate || std::fmod(*bits, 8) != 0 || *channels > 1024 || *bits > 64) return std::nullopt;
  return SampleLayout{static_cast<std::uint64_t>(*channels) * static_cast<std::uint64_t>(*bits) / 8, *rate};
}

Result<std::optional<StreamProof>> check_samples(const StreamTask& t, const StreamCheck& check,
                                                 const VerifyProgress& progress) {
  const SampleLayout layout = *t.samples;
  if (layout.frame_bytes == 0 || !whole_samples(t.part_packets, layout.frame_bytes) ||
      !whole_samples(t.source_packets, layout.frame_bytes))
    return std::optional<StreamProof>();
  const Samples part{t.part_packets, byte_map(t.part_packets), layout};
  const Samples source{t.source_packets, byte_map(t.source_packets), layout};
  if (part.map.total() == 0) return std::optional<StreamProof>();
  auto probe_at = first_change(t.part, part);
  if (!probe_at) return probe_at.failure();
  const std::uint64_t probe_length =
      std::min(probe_bytes_max / layout.frame_bytes * layout.frame_bytes, part.map.total() - *probe_at);
  auto probe = read_stream(t.part, part, *probe_at, std::max(probe_length, layout.frame_bytes));
  if (!probe) return probe.failure();
  auto matches = matching_starts(t, source, expected_first_time(t), *probe_at, *probe);
  if (!matches) return matches.failure();
  if (matches->empty()) return std::optional(not_found(check, std::string(texts::first_packet_not_found)));
  std::string note;
  for (const auto run : *matches) {
    auto failed = compare_run(t, source.map, run, progress);
    if (!failed) return failed.failure();
    if (!*failed) return std::optional(judge_samples(t, check, source, part.map, run));
    note = **failed;
  }
  return std::optional(not_found(check, note));
}

}  // namespace export_
