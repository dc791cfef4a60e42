#include "mov/samples.h"

#include "base/bytes.h"
#include "mov/fields.h"
#include "mov/keys.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

namespace mov {

namespace {

// Offsets beyond this are damage to ffmpeg's reader: it drops a table
// that has one, or keeps it (in the last two entries) as it stands.
constexpr std::int64_t largest_offset = std::int64_t{1} << 28;
// The table's last entries that ffmpeg leaves out of its shift.
constexpr std::uint32_t entries_not_counted = 2;

bool is_video(const Node& trak) { return handler_type(trak) == keys::handler_video; }

std::optional<std::string_view> table(const Node& trak, const FourCC& kind) {
  const Node* box = find_path(trak, {keys::mdia, keys::minf, keys::stbl, kind});
  if (!box) return std::nullopt;
  return std::string_view(box->payload);
}

// A table's entry count, when its payload holds that many entries of
// `width` bytes after `head` bytes (version, flags and fields, the count
// last); 0 when it doesn't.
std::uint32_t entries_in(std::string_view payload, std::size_t head, std::size_t width) {
  if (payload.size() < head) return 0;
  const std::uint32_t count = be32(payload.substr(head - 4));
  return (payload.size() - head) / width < count ? 0 : count;
}

// The ticks by which the shift taken over all entries but the last two
// falls short of the one over every entry; 0 where the reader would drop
// the table or the table is damaged.
std::int64_t lead_ticks(const Node& trak) {
  auto ctts = table(trak, keys::ctts);
  if (!ctts) return 0;
  const std::uint32_t entries = entries_in(*ctts, 8, 8);
  auto r = bytes::make_reader(ctts->substr(8));
  std::int64_t counted = 0, all = 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    // An entry of no samples (or of a count that reads as negative) is
    // passed over.
    const auto count = static_cast<std::int32_t>(bytes::read_u32be(r));
    const std::int64_t offset = bytes::read_i32be(r);
    if (count <= 0) continue;
    if (-offset >= largest_offset || offset >= largest_offset) return 0;
    all = std::max(all, -offset);
    if (i + entries_not_counted < entries) counted = std::max(counted, -offset);
  }
  return all - counted;
}

// The value of each sample in turn from a table of runs: a count of
// samples, then their value (stts, ctts). Past the table, or in a table
// that doesn't hold its entries, nothing.
struct Runs {
  bytes::Reader r;
  std::uint32_t entries = 0;
  std::uint32_t left = 0;
  std::int64_t value = 0;
};

Runs runs_of(std::optional<std::string_view> payload) {
  if (!payload) return Runs{};
  return Runs{bytes::make_reader(payload->substr(std::min<std::size_t>(8, payload->size()))),
              entries_in(*payload, 8, 8)};
}

// The next sample's value; offsets read as signed values whatever the
// table's version (phones write negative ones in version 0).
std::optional<std::int64_t> next_value(Runs& runs, bool is_signed) {
  while (runs.left == 0) {
    if (runs.entries == 0) return std::nullopt;
    --runs.entries;
    runs.left = bytes::read_u32be(runs.r);
    const std::uint32_t v = bytes::read_u32be(runs.r);
    runs.value = is_signed ? std::int64_t{static_cast<std::int32_t>(v)} : std::int64_t{v};
  }
  --runs.left;
  return runs.value;
}

// Calls `each(place, composition time)` for the track's samples in decode
// order, the place from its chunk's offset and the sizes of the samples
// before it in the chunk; false where the tables don't agree.
bool walk_samples(const Node& trak, const std::function<void(std::uint64_t, std::int64_t)>& each) {
  auto stsz = table(trak, keys::stsz);
  auto stsc = table(trak, keys::stsc);
  const bool wide = !table(trak, keys::stco);
  auto chunk_table = table(trak, wide ? keys::co64 : keys::stco);
  if (!stsz || stsz->size() < 12 || !stsc || !chunk_table) return false;
  const std::uint32_t constant = be32(stsz->substr(4)), samples = be32(stsz->substr(8));
  const std::uint32_t runs = entries_in(*stsc, 8, 12), chunks = entries_in(*chunk_table, 8, wide ? 8 : 4);
  if ((constant == 0 && entries_in(*stsz, 12, 4) != samples) || runs == 0) return false;
  auto sizes = bytes::make_reader(stsz->substr(12));
  auto offsets = bytes::make_reader(chunk_table->substr(8));
  auto decode = runs_of(table(trak, keys::stts));
  auto composition = runs_of(table(trak, keys::ctts));
  std::uint32_t done = 0;
  std::int64_t decoded = 0;
  for (std::uint32_t run = 0; run < runs; ++run) {
    auto entry = bytes::make_reader(stsc->substr(8 + 12 * static_cast<std::size_t>(run)));
    const std::uint32_t first = bytes::read_u32be(entry), per_chunk = bytes::read_u32be(entry);
    const std::uint32_t next =
        run + 1 < runs ? be32(stsc->substr(8 + 12 * static_cast<std::size_t>(run + 1))) : chunks + 1;
    if (first == 0 || next < first || next > chunks + 1) return false;
    for (std::uint32_t chunk = first; chunk < next; ++chunk) {
      bytes::seek(offsets, static_cast<std::uint64_t>(chunk - 1) * (wide ? 8 : 4));
      std::uint64_t place = wide ? bytes::read_u64be(offsets) : bytes::read_u32be(offsets);
      for (std::uint32_t s = 0; s < per_chunk && done < samples; ++s, ++done) {
        const auto length = next_value(decode, false);
        if (!length) return false;
        each(place, decoded + next_value(composition, true).value_or(0));
        decoded += *length;
        place += constant != 0 ? constant : bytes::read_u32be(sizes);
      }
    }
  }
  return done == samples && !sizes.overrun && !offsets.overrun;
}

// Where a track's media starts being shown (media time) and after how
// long a delay (seconds): one edit of its media at rate 1, perhaps after
// an empty edit; a track without an edit list shows its media from its
// start. Nothing for any other edit list.
struct Shown {
  std::int64_t media_start = 0;
  double delay = 0;
};
std::optional<Shown> single_edit(const Node& trak, std::uint32_t movie_scale) {
  const Node* elst = find_path(trak, {keys::edts, keys::elst});
  if (!elst) return Shown{};
  const bool v1 = version_of(elst->payload) == 1;
  const std::uint32_t count = entries_in(elst->payload, 8, v1 ? 20 : 12);
  if (count == 0 || count > 2 || movie_scale == 0) return std::nullopt;
  Shown shown;
  auto r = bytes::make_reader(std::string_view(elst->payload).substr(8));
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t length = v1 ? bytes::read_u64be(r) : bytes::read_u32be(r);
    const std::int64_t media = v1 ? bytes::read_i64be(r) : bytes::read_i32be(r);
    const std::uint32_t rate = bytes::read_u32be(r);
    if (i + 1 < count) {
      if (media != -1) return std::nullopt;
      shown.delay = static_cast<double>(length) / movie_scale;
    } else {
      if (media < 0 || rate != keys::rate_one) return std::nullopt;
      shown.media_start = media;
    }
  }
  return shown;
}

void add_track(const Node& trak, std::uint32_t movie_scale, const std::set<std::uint64_t>& places,
               ShownTimes& times) {
  const std::uint32_t scale = media_timescale(trak).value_or(0);
  auto shown = single_edit(trak, movie_scale);
  if (scale == 0 || !shown) return;
  std::map<std::uint64_t, double> found;
  std::int64_t first_inside = std::numeric_limits<std::int64_t>::max();
  const bool agree = walk_samples(trak, [&](std::uint64_t place, std::int64_t composed) {
    composed -= shown->media_start;
    if (composed >= 0) first_inside = std::min(first_inside, composed);
    if (places.contains(place)) found[place] = static_cast<double>(composed) / scale + shown->delay;
  });
  if (!agree) return;
  times.at.merge(found);
  if (first_inside != std::numeric_limits<std::int64_t>::max())
    times.inside_first_picture = std::max(times.inside_first_picture, static_cast<double>(first_inside) / scale);
}

}  // namespace

double picture_decode_lead(const std::vector<Node>& moov) {
  double lead = 0;
  for (const auto& n : moov) {
    if (n.kind != keys::trak || !is_video(n)) continue;
    const std::uint32_t scale = media_timescale(n).value_or(0);
    if (scale > 0) lead = std::max(lead, static_cast<double>(lead_ticks(n)) / scale);
  }
  return lead;
}

Result<double> picture_decode_lead(const std::string& path) {
  auto moov = read_moov(path);
  if (!moov) return moov.failure();
  return picture_decode_lead(moov->children);
}

ShownTimes shown_times(const std::vector<Node>& moov, const std::set<std::uint64_t>& places) {
  ShownTimes times;
  const std::uint32_t movie_scale = movie_timescale(moov).value_or(0);
  for (const auto& n : moov)
    if (n.kind == keys::trak && is_video(n)) add_track(n, movie_scale, places, times);
  return times;
}

}  // namespace mov
