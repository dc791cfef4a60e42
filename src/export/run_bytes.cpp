#include "export/run_bytes.h"

#include "export/background.h"
#include "export/keys.h"
#include "export/state.h"
#include "export/texts.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

namespace export_ {

namespace {

constexpr std::uint64_t chunk_bytes = 8 * 1024 * 1024;  // shared by the lanes: 16 MiB of buffers in all

using Note = std::optional<std::string>;

Note note(std::string_view text) { return std::string(text); }

// A share of the run, compared by one thread: part packets [from, to),
// against the source's stream from the same byte of the run on.
struct Lane {
  std::size_t from = 0;
  std::size_t to = 0;
  std::uint64_t bytes = 0;
};

// Lanes of about equal bytes, split between packets.
std::vector<Lane> lanes_of(const std::vector<Packet>& part, std::uint64_t total_bytes) {
  const std::uint64_t count = comparison_lanes(total_bytes);
  std::vector<Lane> lanes;
  Lane lane;
  std::uint64_t so_far = 0;
  for (std::size_t k = 0; k < part.size(); ++k) {
    lane.bytes += part[k].size;
    lane.to = k + 1;
    so_far += part[k].size;
    const bool last = lanes.size() + 1 == count;
    if (!last && so_far * count >= total_bytes * (lanes.size() + 1)) {
      lanes.push_back(lane);
      lane = Lane{k + 1, k + 1, 0};
    }
  }
  if (lane.to > lane.from || lanes.empty()) lanes.push_back(lane);
  return lanes;
}

// The same run of both byte streams, as the part's lane and the source's
// from `source_at`; the part's stream and the source's are read chunk by
// chunk through two fixed buffers; `done` counts the bytes found equal so
// far, for the progress.
struct LaneReaders {
  PacketReader part;
  PacketReader source;
};

Result<std::optional<LaneReaders>> open_lane(const StreamTask& t, const ByteMap& source_map, const Lane& lane,
                                             std::uint64_t source_at) {
  const auto at = position_of(source_map, source_at);
  if (!at) return std::optional<LaneReaders>();
  auto part = open_packet_reader(t.part, t.part_packets, lane.from);
  if (!part) return part.failure();
  auto source = open_packet_reader(t.source, t.source_packets, at->packet);
  if (!source) return source.failure();
  source->offset = at->offset;
  return std::optional(LaneReaders{std::move(*part), std::move(*source)});
}

Result<Note> compare_lane(const StreamTask& t, const ByteMap& source_map, const Lane& lane, std::uint64_t source_at,
                          std::uint64_t lane_chunk_bytes, std::atomic<std::uint64_t>& done,
                          const std::function<void()>& after_chunk) {
  if (lane.bytes == 0) return Note();
  auto readers = open_lane(t, source_map, lane, source_at);
  if (!readers) return readers.failure();
  if (!*readers) return note(texts::original_ended);
  auto& [part, source] = **readers;
  std::vector<std::uint8_t> a(std::min(lane.bytes, lane_chunk_bytes)), b(a.size());
  std::uint64_t remaining = lane.bytes;
  while (remaining > 0) {
    if (CANCEL.load()) return fail(std::string(texts::cancelled));
    auto c = static_cast<std::size_t>(std::min(remaining, lane_chunk_bytes));
    auto got_a = read_exact(part, std::span(a.data(), c));
    if (!got_a) return got_a.failure();
    auto got_b = read_exact(source, std::span(b.data(), c));
    if (!got_b) return got_b.failure();
    if (!*got_a || !*got_b) return note(texts::original_ended);
    if (std::memcmp(a.data(), b.data(), c) != 0) return note(texts::bytes_differ);
    remaining -= c;
    done += c;
    after_chunk();
  }
  return Note();
}

}  // namespace

ByteMap byte_map(const std::vector<Packet>& list) {
  ByteMap map;
  map.starts.reserve(list.size() + 1);
  std::uint64_t at = 0;
  for (const auto& p : list) {
    map.starts.push_back(at);
    at += p.size;
  }
  map.starts.push_back(at);
  return map;
}

std::optional<StreamPosition> position_of(const ByteMap& map, std::uint64_t at) {
  if (at >= map.total()) return std::nullopt;
  // The last packet that starts at or before the byte holds it; packets
  // without bytes share their start with the next one.
  const auto after = std::upper_bound(map.starts.begin(), map.starts.end(), at);
  const auto packet = static_cast<std::size_t>(after - map.starts.begin()) - 1;
  return StreamPosition{packet, at - map.starts[packet]};
}

void report_progress(const VerifyProgress& progress, double done_share) {
  double fraction = (static_cast<double>(progress.position) + done_share) / progress.total;
  emit(progress.handle, progress.id, keys::phase_verify, fraction);
}

// The lanes are taken in order, so the note is the one of the first
// difference in the run, as one pass from its start would find.
Result<Note> compare_run(const StreamTask& t, const ByteMap& source_map, std::uint64_t source_start,
                         const VerifyProgress& progress) {
  const ByteMap part_map = byte_map(t.part_packets);
  const std::uint64_t total_bytes = part_map.total();
  const auto lanes = lanes_of(t.part_packets, total_bytes);
  const std::uint64_t lane_chunk = chunk_bytes / lanes.size();
  std::atomic<std::uint64_t> done{0};
  auto share = [&] { return total_bytes ? static_cast<double>(done.load()) / static_cast<double>(total_bytes) : 1.0; };
  // The first lane, on this thread, reports the whole run's progress.
  const std::function<void()> quiet = [] {}, reporting = [&] { report_progress(progress, share()); };
  const std::function<Result<Note>(std::size_t)> lane = [&](std::size_t i) {
    const std::uint64_t source_at = source_start + part_map.starts[lanes[i].from];
    return compare_lane(t, source_map, lanes[i], source_at, lane_chunk, done, i == 0 ? reporting : quiet);
  };
  for (auto& got : in_lanes(lanes.size(), lane))
    if (!got || *got) return got;
  if (lanes.size() > 1) report_progress(progress, 1);
  return Note();
}

}  // namespace export_
