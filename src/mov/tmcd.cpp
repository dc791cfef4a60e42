#include "mov/tmcd.h"

#include "base/bytes.h"
#include "mov/box.h"
#include "mov/file.h"
#include "mov/keys.h"
#include "mov/texts.h"

#include <algorithm>

namespace mov {

namespace {

// The first 33 bytes of a timecode sample description entry.
constexpr std::uint64_t tmcd_entry_len = 33;

struct TimecodeTrack {
  std::vector<Atom> trak;  // the headers inside the "trak"
  std::vector<Atom> mdia;  // the headers inside its first "mdia"
};

const Atom* first_atom(const std::vector<Atom>& atoms, const FourCC& kind) {
  auto it = std::find_if(atoms.begin(), atoms.end(), [&](const Atom& a) { return a.kind == kind; });
  return it == atoms.end() ? nullptr : &*it;
}

std::uint64_t body_start(const Atom& a) { return a.offset + a.header_len; }
std::uint64_t body_len(const Atom& a) { return a.size - a.header_len; }

Result<std::vector<Atom>> list_body(int fd, const Atom& a) { return children(fd, body_start(a), a.offset + a.size); }

// The headers one path deep: the first atom of each type in turn, listing
// the body of each; nothing (an empty list) where one is missing.
Result<std::vector<Atom>> list_path(int fd, std::vector<Atom> atoms, std::initializer_list<FourCC> path) {
  for (const auto& kind : path) {
    const Atom* a = first_atom(atoms, kind);
    if (!a) return std::vector<Atom>{};
    auto inner = list_body(fd, *a);
    if (!inner) return inner.failure();
    atoms = std::move(*inner);
  }
  return atoms;
}

Result<bool> is_timecode_handler(int fd, const Atom& hdlr) {
  auto kind = read_at(fd, body_start(hdlr) + 8, 4);
  if (!kind) return kind.failure();
  return *kind == as_chars(keys::handler_timecode);
}

// Every track whose media handler is "tmcd", in file order.
Result<std::vector<TimecodeTrack>> timecode_tracks(int fd) {
  auto size = files::file_size(fd);
  if (!size) return size.failure();
  auto top = children(fd, 0, *size);
  if (!top) return top.failure();
  std::vector<TimecodeTrack> found;
  const Atom* moov = first_atom(*top, keys::moov);
  if (!moov) return found;
  auto tracks = list_body(fd, *moov);
  if (!tracks) return tracks.failure();
  for (const auto& t : *tracks) {
    if (t.kind != keys::trak) continue;
    auto trak = list_body(fd, t);
    if (!trak) return trak.failure();
    auto mdia = list_path(fd, *trak, {keys::mdia});
    if (!mdia) return mdia.failure();
    const Atom* hdlr = first_atom(*mdia, keys::hdlr);
    if (!hdlr) continue;
    auto is_tc = is_timecode_handler(fd, *hdlr);
    if (!is_tc) return is_tc.failure();
    if (*is_tc) found.push_back(TimecodeTrack{std::move(*trak), std::move(*mdia)});
  }
  return found;
}

// The first sample description entry of a "stsd" (8 bytes into its body).
Result<std::string> read_tmcd_entry(int fd, const Atom& stsd) {
  return read_at(fd, body_start(stsd) + 8, tmcd_entry_len);
}

Result<std::optional<TmcdInfo>> description_of(int fd, const TimecodeTrack& track) {
  auto stbl = list_path(fd, track.mdia, {keys::minf, keys::stbl});
  if (!stbl) return stbl.failure();
  const Atom* stsd = first_atom(*stbl, keys::stsd);
  if (!stsd) return std::optional<TmcdInfo>{};
  auto entry = read_tmcd_entry(fd, *stsd);
  if (!entry) return entry.failure();
  auto r = bytes::make_reader(*entry);
  bytes::skip(r, 4);
  FourCC format{};
  for (auto& b : format) b = bytes::read_u8(r);
  if (format != keys::format_tmcd) return std::optional<TmcdInfo>{};
  bytes::skip(r, 12);
  TmcdInfo info;
  info.flags = bytes::read_u32be(r);
  info.timescale = bytes::read_u32be(r);
  info.frame_duration = bytes::read_u32be(r);
  info.frames = bytes::read_u8(r);
  return std::optional<TmcdInfo>{info};
}

}  // namespace

Result<std::optional<TmcdInfo>> find_tmcd(const std::string& path) {
  auto f = files::open_for_reading(path);
  if (!f) return f.failure();
  auto tracks = timecode_tracks(f->fd);
  if (!tracks) return tracks.failure();
  for (const auto& t : *tracks) {
    auto info = description_of(f->fd, t);
    if (!info) return info.failure();
    if (*info) return info;
  }
  return std::optional<TmcdInfo>{};
}

namespace {

// What the rebase reads of the first timecode track before it writes.
struct RebasePlan {
  std::uint64_t media_time_pos = 0;  // the edit's media time field
  std::uint64_t media_time_len = 0;  // 4 or 8 bytes
  std::uint64_t media_time = 0;      // positive
  std::uint32_t media_timescale = 0;
  std::uint32_t tc_timescale = 0;
  std::uint32_t frame_duration = 0;
  std::uint64_t sample_pos = 0;
};

using MaybePlan = std::optional<RebasePlan>;

// The track has exactly one sample: one "stts" entry counting 1.
Result<bool> has_single_sample(int fd, const Atom& stts) {
  auto b = read_at(fd, body_start(stts), 12);
  if (!b) return b.failure();
  auto r = bytes::make_reader(*b);
  bytes::skip(r, 4);
  const std::uint32_t entries = bytes::read_u32be(r);
  const std::uint32_t first_count = bytes::read_u32be(r);
  return entries == 1 && first_count == 1;
}

// The single edit's media time and where it lies; nothing unless there is
// exactly one edit starting later than the media's start.
Result<bool> read_edit(int fd, const Atom& elst, RebasePlan& plan) {
  auto head = read_at(fd, body_start(elst), 8);
  if (!head) return head.failure();
  auto r = bytes::make_reader(*head);
  const bool v1 = bytes::read_u8(r) == 1;
  bytes::skip(r, 3);
  if (bytes::read_u32be(r) != 1) return false;
  plan.media_time_pos = body_start(elst) + (v1 ? 16 : 12);
  plan.media_time_len = v1 ? 8 : 4;
  // The zeros written later must land inside this box.
  if (body_len(elst) < (v1 ? 24u : 16u)) return false;
  auto field = read_at(fd, plan.media_time_pos, plan.media_time_len);
  if (!field) return field.failure();
  auto f = bytes::make_reader(*field);
  const std::int64_t media_time = v1 ? bytes::read_i64be(f) : bytes::read_i32be(f);
  if (media_time < 1) return false;
  plan.media_time = static_cast<std::uint64_t>(media_time);
  return true;
}

Result<bool> read_timescales(int fd, const Atom& mdhd, const Atom& stsd, RebasePlan& plan) {
  auto m = read_at(fd, body_start(mdhd), 24);
  if (!m) return m.failure();
  auto r = bytes::make_reader(*m);
  const bool v1 = bytes::read_u8(r) == 1;
  bytes::seek(r, v1 ? 20 : 12);
  plan.media_timescale = bytes::read_u32be(r);
  auto entry = read_tmcd_entry(fd, stsd);
  if (!entry) return entry.failure();
  auto e = bytes::make_reader(*entry);
  bytes::seek(e, 24);
  plan.tc_timescale = bytes::read_u32be(e);
  plan.frame_duration = bytes::read_u32be(e);
  return plan.media_timescale != 0 && plan.tc_timescale != 0 && plan.frame_duration != 0;
}

// The first chunk offset, from "stco" or else "co64"; it must lie inside
// its box, since a counter is written where it points.
Result<bool> read_sample_pos(int fd, const std::vector<Atom>& stbl, RebasePlan& plan) {
  const Atom* stco = first_atom(stbl, keys::stco);
  const Atom* chunk_table = stco ? stco : first_atom(stbl, keys::co64);
  if (!chunk_table) return false;
  const std::uint64_t width = stco ? 4 : 8;
  if (body_len(*chunk_table) < 8 + width) return false;
  auto b = read_at(fd, body_start(*chunk_table) + 8, width);
  if (!b) return b.failure();
  auto r = bytes::make_reader(*b);
  plan.sample_pos = stco ? bytes::read_u32be(r) : bytes::read_u64be(r);
  return true;
}

Result<MaybePlan> plan_rebase(int fd, const TimecodeTrack& track) {
  const Atom* edts = first_atom(track.trak, keys::edts);
  const Atom* mdhd = first_atom(track.mdia, keys::mdhd);
  if (!edts || !mdhd || !first_atom(track.mdia, keys::minf)) return MaybePlan{};
  auto elsts = list_body(fd, *edts);
  if (!elsts) return elsts.failure();
  auto stbl = list_path(fd, track.mdia, {keys::minf, keys::stbl});
  if (!stbl) return stbl.failure();
  const Atom* elst = first_atom(*elsts, keys::elst);
  const Atom* stts = first_atom(*stbl, keys::stts);
  const Atom* stsd = first_atom(*stbl, keys::stsd);
  if (!elst || !stts || !stsd) return MaybePlan{};
  RebasePlan plan;
  auto single = has_single_sample(fd, *stts);
  if (!single) return single.failure();
  if (!*single) return MaybePlan{};
  auto edit = read_edit(fd, *elst, plan);
  if (!edit) return edit.failure();
  if (!*edit) return MaybePlan{};
  auto scales = read_timescales(fd, *mdhd, *stsd, plan);
  if (!scales) return scales.failure();
  if (!*scales) return MaybePlan{};
  auto pos = read_sample_pos(fd, *stbl, plan);
  if (!pos) return pos.failure();
  if (!*pos) return MaybePlan{};
  return MaybePlan{plan};
}

// The whole timecode frames of the edit's media time, and what is left of
// it in media time units (less than one frame). A part whose picture does
// not start on a frame of the timecode track (a picture that starts half
// a frame after the timecode, say) keeps that fraction in its edit, so
// every moment of the part reads the timecode it had in the source.
struct Folded {
  unsigned __int128 frames = 0;
  std::uint64_t media_time_left = 0;
};

// frames = media time × T_t ÷ (T_m × D) in 128 bits, rounded down; the
// rest back in media time units, rounded down where it isn't whole.
Folded fold_frames(const RebasePlan& p) {
  const unsigned __int128 num = static_cast<unsigned __int128>(p.media_time) * p.tc_timescale;
  const unsigned __int128 den = static_cast<unsigned __int128>(p.media_timescale) * p.frame_duration;
  Folded f;
  f.frames = num / den;
  f.media_time_left = static_cast<std::uint64_t>((num % den) / p.tc_timescale);
  return f;
}

std::string media_time_field(std::uint64_t value, std::uint64_t width) {
  std::string field;
  if (width == 8) {
    bytes::put_u64be(field, value);
  } else {
    bytes::put_u32be(field, static_cast<std::uint32_t>(value));
  }
  return field;
}

// Two writes: the counter, then the media time. Should the second fail,
// the counter is put back so the part never shows the offset twice.
Result<void> write_rebase(int fd, const RebasePlan& p, std::uint32_t old_counter, std::uint32_t new_counter,
                          std::uint64_t media_time_left) {
  std::string counter;
  bytes::put_u32be(counter, new_counter);
  auto w = write_at(fd, p.sample_pos, counter);
  if (!w) return w;
  auto z = write_at(fd, p.media_time_pos, media_time_field(media_time_left, p.media_time_len));
  if (!z) {
    std::string back;
    bytes::put_u32be(back, old_counter);
    (void)write_at(fd, p.sample_pos, back);
    return z;
  }
  return ok();
}

// The first track with a timecode description, and its sample table.
struct DescribedTrack {
  const TimecodeTrack* track = nullptr;
  std::vector<Atom> stbl;
};

Result<std::optional<DescribedTrack>> first_described(int fd, const std::vector<TimecodeTrack>& tracks) {
  for (const auto& t : tracks) {
    auto info = description_of(fd, t);
    if (!info) return info.failure();
    if (!*info) continue;
    auto stbl = list_path(fd, t.mdia, {keys::minf, keys::stbl});
    if (!stbl) return stbl.failure();
    return std::optional<DescribedTrack>{DescribedTrack{&t, std::move(*stbl)}};
  }
  return std::optional<DescribedTrack>{};
}

}  // namespace

Result<std::optional<std::uint32_t>> first_tmcd_counter(const std::string& path) {
  using Answer = std::optional<std::uint32_t>;
  auto f = files::open_for_reading(path);
  if (!f) return f.failure();
  auto tracks = timecode_tracks(f->fd);
  if (!tracks) return tracks.failure();
  auto described = first_described(f->fd, *tracks);
  if (!described) return described.failure();
  if (!*described) return Answer{};
  RebasePlan where;
  auto pos = read_sample_pos(f->fd, (*described)->stbl, where);
  if (!pos) return pos.failure();
  if (!*pos) return Answer{};
  auto counter = read_at(f->fd, where.sample_pos, 4);
  if (!counter) return counter.failure();
  return Answer{be32(*counter)};
}

Result<std::optional<std::uint64_t>> rebase_single_tmcd(const std::string& path) {
  using Answer = std::optional<std::uint64_t>;
  auto f = open_for_update(path);
  if (!f) return f.failure();
  auto tracks = timecode_tracks(f->fd);
  if (!tracks) return tracks.failure();
  if (tracks->empty()) return Answer{};
  auto plan = plan_rebase(f->fd, tracks->front());
  if (!plan) return plan.failure();
  if (!*plan) return Answer{};
  const auto folded = fold_frames(**plan);
  if (folded.frames == 0) return Answer{};
  auto counter_bytes = read_at(f->fd, (*plan)->sample_pos, 4);
  if (!counter_bytes) return counter_bytes.failure();
  const std::uint32_t counter = be32(*counter_bytes);
  if (folded.frames > 0xFFFFFFFFu - counter) return fail(std::string(texts::timecode_out_of_range));
  auto w = write_rebase(f->fd, **plan, counter, static_cast<std::uint32_t>(counter + folded.frames),
                        folded.media_time_left);
  if (!w) return w.failure();
  auto c = close_file(*f);
  if (!c) return c.failure();
  return Answer{static_cast<std::uint64_t>(folded.frames)};
}

}  // namespace mov
