#include "mov/camera_boxes.h"

#include "mov/camera_rules.h"
#include "mov/fields.h"
#include "mov/file.h"
#include "mov/keys.h"
#include "mov/texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mov {

namespace {

template <class Nodes>
auto tracks_of(Nodes& moov) {
  std::vector<decltype(&moov.front())> out;
  for (auto& n : moov)
    if (n.kind == keys::trak) out.push_back(&n);
  return out;
}

std::optional<FourCC> handler_type(const Node& trak) {
  const Node* hdlr = find_path(trak, {keys::mdia, keys::hdlr});
  if (!hdlr || hdlr->payload.size() < 12) return std::nullopt;
  FourCC k{};
  std::copy_n(hdlr->payload.begin() + 8, 4, k.begin());
  return k;
}

Result<void> restore_tracks(const std::vector<Node>& source, std::vector<Node>& part, ChangeList& changes) {
  const auto src = tracks_of(source);
  const auto dst = tracks_of(part);
  if (src.size() != dst.size())
    return fail(fmt::format(fmt::runtime(texts::track_count_differs), dst.size(), src.size()));
  for (std::size_t n = 0; n < dst.size(); ++n) {
    const auto s = handler_type(*src[n]);
    const auto p = handler_type(*dst[n]);
    if (s && p && *s != *p && lost_its_description(*src[n], *dst[n])) {
      restore_lost_track(*src[n], *dst[n], kind_text(*s), changes);
    } else if (!s || !p || *s != *p) {
      return fail(fmt::format(fmt::runtime(texts::track_kind_differs), n + 1));
    }
    restore_track(*src[n], *dst[n], kind_text(*s), changes);
  }
  return ok();
}

// The edit that shows a track's media: where its segment duration lies,
// and the empty edit's delay before it (0 when it is the only edit).
struct Edit {
  Node* elst = nullptr;
  bool v1 = false;
  std::uint64_t segment = 0;
  std::size_t at = 8;
  std::uint64_t delay = 0;
};

// An edit list's entries: a segment duration and a media time of the
// version's width, then a 4-byte rate.
std::size_t edit_entry_size(bool v1) { return v1 ? 20 : 12; }
std::uint64_t edit_field(const Node& elst, bool v1, std::size_t at) {
  return v1 ? *u64_at(elst.payload, at) : *u32_at(elst.payload, at);
}

// The elst of a track with `entries` entries, when its payload holds them
// up to the last one's segment duration.
Node* edit_list(Node& trak, std::uint32_t entries) {
  Node* elst = find_path(trak, {keys::edts, keys::elst});
  if (!elst || elst->payload.size() < 8 || u32_at(elst->payload, 4) != entries) return nullptr;
  const bool v1 = version_of(elst->payload) == 1;
  if (elst->payload.size() < 8 + (entries - 1) * edit_entry_size(v1) + (v1 ? 8 : 4)) return nullptr;
  return elst;
}

// The first edit of a single-edit list.
std::optional<Edit> usable_edit(Node& trak) {
  Node* elst = edit_list(trak, 1);
  if (!elst) return std::nullopt;
  const bool v1 = version_of(elst->payload) == 1;
  return Edit{elst, v1, edit_field(*elst, v1, 8)};
}

// A track that starts after the movie does: an empty edit (media time -1)
// of a delay, then one edit of its media.
std::optional<Edit> delayed_edit(Node& trak) {
  Node* elst = edit_list(trak, 2);
  if (!elst) return std::nullopt;
  const bool v1 = version_of(elst->payload) == 1;
  const std::uint64_t empty = v1 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
  if (edit_field(*elst, v1, 8 + (v1 ? 8 : 4)) != empty) return std::nullopt;
  const std::size_t at = 8 + edit_entry_size(v1);
  return Edit{elst, v1, edit_field(*elst, v1, at), at, edit_field(*elst, v1, 8)};
}

// Durations of the track and movie headers: 64-bit in version 1, else 32.
struct DurationField {
  std::size_t at;
  bool wide;
};

std::optional<DurationField> duration_field(const std::string& payload, std::size_t v0_at, std::size_t v1_at) {
  const bool v1 = version_of(payload) == 1;
  const std::size_t at = v1 ? v1_at : v0_at;
  if (payload.size() < at + (v1 ? 8 : 4)) return std::nullopt;
  return DurationField{at, v1};
}

std::optional<std::uint64_t> read_duration(const std::string& p, const DurationField& f) {
  return f.wide ? u64_at(p, f.at) : std::optional<std::uint64_t>(u32_at(p, f.at));
}

void write_duration(std::string& p, const DurationField& f, std::uint64_t v) {
  if (f.wide) {
    set_u64(p, f.at, v);
  } else {
    set_u32(p, f.at, static_cast<std::uint32_t>(v));
  }
}

std::optional<std::uint32_t> track_id_of(const Node& trak) {
  const Node* tkhd = find_path(trak, {keys::tkhd});
  if (!tkhd) return std::nullopt;
  return u32_at(tkhd->payload, version_of(tkhd->payload) == 1 ? 20 : 12);
}

// A full box's payload of a table without entries: version, flags, then
// `zeros` four-byte fields (the count last).
std::string empty_table(std::size_t zeros) { return std::string(4 + 4 * zeros, '\0'); }

// The source's track without its samples: its description, handler,
// headers and references as they are, a sample table of no entries, no
// edit list, and no length. `id` is free in the part.
std::optional<Node> emptied(const Node& source_trak, std::uint32_t id) {
  Node trak = source_trak;
  Node* tkhd = find_path(trak, {keys::tkhd});
  Node* mdhd = find_path(trak, {keys::mdia, keys::mdhd});
  Node* stbl = find_path(trak, {keys::mdia, keys::minf, keys::stbl});
  const Node* stsd = find_path(source_trak, {keys::mdia, keys::minf, keys::stbl, keys::stsd});
  if (!tkhd || !mdhd || !stbl || !stsd) return std::nullopt;
  const bool wide = version_of(tkhd->payload) == 1;
  const auto length = duration_field(tkhd->payload, 20, 28);
  const auto media_length = duration_field(mdhd->payload, 16, 24);
  if (!length || !media_length || tkhd->payload.size() < (wide ? 24u : 16u)) return std::nullopt;
  set_u32(tkhd->payload, wide ? 20 : 12, id);
  write_duration(tkhd->payload, *length, 0);
  write_duration(mdhd->payload, *media_length, 0);
  std::erase_if(*trak.children, [](const Node& n) { return n.kind == keys::edts; });
  *stbl->children = {*stsd, Node{keys::stts, empty_table(1), std::nullopt, false},
                     Node{keys::stsc, empty_table(1), std::nullopt, false},
                     Node{keys::stsz, empty_table(2), std::nullopt, false},
                     Node{keys::stco, empty_table(1), std::nullopt, false}};
  return trak;
}

// Puts back, empty and where they stood, the source's tracks the copy
// wrote no track for, each under an ID the part doesn't use; the movie's
// next free ID follows.
Result<void> put_back_empty(const std::vector<Node>& source, std::vector<Node>& part, const EmptyTracks& empty,
                            ChangeList& changes) {
  if (empty.empty()) return ok();
  const auto src = tracks_of(source);
  std::uint32_t next = 1;
  for (const Node* t : tracks_of(part)) next = std::max(next, track_id_of(*t).value_or(0) + 1);
  if (src.size() != tracks_of(part).size() + empty.size())
    return fail(fmt::format(fmt::runtime(texts::track_count_differs), tracks_of(part).size(), src.size()));
  for (std::size_t n : empty) {
    auto track = n < src.size() ? emptied(*src[n], next++) : std::nullopt;
    if (!track) return fail(std::string(texts::damaged_box));
    // The part's tracks are the source's in order: the n-th track goes
    // before the one now at place n, or after the last.
    const auto at = tracks_of(part);
    auto where = n < at.size() ? part.begin() + (at[n] - part.data())
                               : part.begin() + (at.empty() ? 0 : at.back() - part.data() + 1);
    part.insert(where, std::move(*track));
    note(changes, texts::empty_track, kind_text(handler_type(*src[n]).value_or(keys::raw_kind)));
  }
  if (Node* mvhd = first_of(part, keys::mvhd)) {
    const std::size_t at = version_of(mvhd->payload) == 1 ? 108 : 96;
    if (mvhd->payload.size() >= at + 4 && u32_at(mvhd->payload, at) < next) set_u32(mvhd->payload, at, next);
  }
  return ok();
}

std::optional<DurationField> tkhd_duration(const Node& tkhd) { return duration_field(tkhd.payload, 20, 28); }

std::optional<Edit> picture_edit(std::vector<Node*>& tracks) {
  for (Node* t : tracks) {
    if (handler_type(*t) != keys::handler_video) continue;
    if (auto e = usable_edit(*t)) return e;
  }
  return std::nullopt;
}

// Ends a track's edit (and track duration) at `end`, when it shows its
// media past that; true when it was shortened.
bool end_edit_at(Node& trak, const std::optional<Edit>& edit, std::uint64_t end) {
  if (!edit || (edit->delay > 0 && end <= edit->delay) || edit->segment <= end - edit->delay) return false;
  write_duration(edit->elst->payload, DurationField{edit->at, edit->v1}, end - edit->delay);
  Node* tkhd = find_path(trak, {keys::tkhd});
  if (tkhd) {
    if (auto f = tkhd_duration(*tkhd)) write_duration(tkhd->payload, *f, end);
  }
  return true;
}

// Cuts one track's single edit (and track duration) to the picture's length.
bool trim_to(Node& trak, std::uint64_t picture) { return end_edit_at(trak, usable_edit(trak), picture); }

// The movie lasts as long as its longest track.
void movie_to_longest_track(std::vector<Node>& part) {
  std::uint64_t longest = 0;
  for (Node* t : tracks_of(part)) {
    const Node* tkhd = find_path(*t, {keys::tkhd});
    if (!tkhd) continue;
    if (auto f = tkhd_duration(*tkhd)) longest = std::max(longest, read_duration(tkhd->payload, *f).value_or(0));
  }
  if (Node* mvhd = first_of(part, keys::mvhd)) {
    if (auto f = duration_field(mvhd->payload, 16, 24)) write_duration(mvhd->payload, *f, longest);
  }
}

std::optional<std::uint32_t> movie_timescale(const std::vector<Node>& moov) {
  const Node* mvhd = first_of(moov, keys::mvhd);
  if (!mvhd) return std::nullopt;
  auto scale = u32_at(mvhd->payload, version_of(mvhd->payload) == 1 ? 20 : 12);
  return scale && *scale > 0 ? scale : std::nullopt;
}

// Seconds of the movie's time, in its time scale, rounded as `whole`
// says; nothing without a scale or beyond what a 32-bit field holds.
std::optional<std::uint64_t> ticks_of(const std::vector<Node>& moov, double seconds, double (*whole)(double)) {
  const auto scale = movie_timescale(moov);
  if (!scale || !(seconds > 0)) return std::nullopt;
  const double ticks = whole(seconds * *scale);
  if (!(ticks < static_cast<double>(std::numeric_limits<std::uint32_t>::max()))) return std::nullopt;
  return static_cast<std::uint64_t>(ticks);
}

std::optional<std::uint64_t> movie_ticks(const std::vector<Node>& moov, double seconds) {
  return ticks_of(moov, seconds, [](double t) { return std::round(t); });
}

// The last tick at or before a picture's end: a picture that starts
// there (one the source hides past its edit, say) must stay hidden,
// however the end falls between the movie's ticks (a cut of 6.1666 s, at
// 1/1000 s, ends at 6.166, not at 6.167, which would show it for a third
// of a millisecond). The times come from six-decimal texts: an end a
// microsecond below a whole tick is that tick.
std::optional<std::uint64_t> ticks_at_most(const std::vector<Node>& moov, double seconds) {
  constexpr double text_rounding = 0.000001;
  return ticks_of(moov, seconds + text_rounding, [](double t) { return std::floor(t); });
}

// A stream copy ends sound (and the kept timecode sample) after the last
// picture; the movie then says it is longer than its picture. Sound is
// never ended before `least_sound` (ticks of the movie's time scale): a
// picture track may end before the cut does (its last picture's length
// is the writer's choice, and a clip's sound may run on past its last
// picture), and the sound of the cut is the part's all the same.
void trim_to_picture(std::vector<Node>& part, ChangeList& changes, std::uint64_t least_sound) {
  auto tracks = tracks_of(part);
  const auto picture = picture_edit(tracks);
  if (!picture) return;
  const std::uint64_t v = picture->segment;
  bool sound_trimmed = false, timecode_trimmed = false;
  for (Node* t : tracks) {
    const auto h = handler_type(*t);
    if (h == keys::handler_sound) sound_trimmed |= trim_to(*t, std::max(v, least_sound));
    if (h == keys::handler_timecode) timecode_trimmed |= trim_to(*t, v);
  }
  if (!sound_trimmed && !timecode_trimmed) return;
  movie_to_longest_track(part);
  if (sound_trimmed) changes.emplace_back(texts::sound_end_trimmed);
  if (timecode_trimmed) changes.emplace_back(texts::timecode_end_trimmed);
}

// Shortens the edit of each video track that shows pictures past its end
// (seconds of the movie's time), a single edit or one after a delay; true
// when one was shortened.
bool end_video_edits(std::vector<Node>& part, const std::vector<std::optional<double>>& ends) {
  auto tracks = tracks_of(part);
  bool shortened = false;
  for (std::size_t n = 0; n < tracks.size() && n < ends.size(); ++n) {
    if (!ends[n] || handler_type(*tracks[n]) != keys::handler_video) continue;
    const auto end = ticks_at_most(part, *ends[n]);
    if (!end || *end == 0) continue;
    auto edit = usable_edit(*tracks[n]);
    if (!edit) edit = delayed_edit(*tracks[n]);
    shortened |= end_edit_at(*tracks[n], edit, *end);
  }
  if (shortened) movie_to_longest_track(part);
  return shortened;
}

// A movie-level box to put back, with the position of the source's first
// box of its type (none: after all others).
struct Candidate {
  FourCC kind;
  std::optional<Node> box;
  std::size_t position;
};

std::size_t position_of(const std::vector<Node>& moov, const FourCC& kind) {
  auto it = std::find_if(moov.begin(), moov.end(), [&](const Node& n) { return n.kind == kind; });
  return it == moov.end() ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(it - moov.begin());
}

Result<Candidate> meta_candidate(const std::vector<Node>& source, const std::optional<CameraXmlSwap>& swap) {
  Candidate c{keys::meta, std::nullopt, position_of(source, keys::meta)};
  const Node* meta = first_of(source, keys::meta);
  if (!meta) {
    if (swap) return fail(std::string(texts::camera_xml_not_found));
    return c;
  }
  if (!swap) {
    c.box = *meta;
    return c;
  }
  auto swapped = swap_camera_xml(*meta, *swap);
  if (!swapped) return swapped.failure();
  c.box = std::move(*swapped);
  return c;
}

bool is_movie_box(const Node& n) { return n.kind == keys::udta || n.kind == keys::meta; }

std::vector<Node> movie_boxes(const std::vector<Node>& moov) {
  std::vector<Node> out;
  std::copy_if(moov.begin(), moov.end(), std::back_inserter(out), is_movie_box);
  return out;
}

void note_movie_changes(const Candidate (&candidates)[2], const std::vector<Node>& before,
                        const std::vector<Node>& after, ChangeList& changes) {
  if (before == after) return;
  bool any = false;
  for (const auto& c : candidates) {
    const Node* had = first_of(before, c.kind);
    const std::string type = kind_text(c.kind);
    if (c.box && (!had || !(*had == *c.box))) {
      changes.push_back(type);
      any = true;
    } else if (!c.box && had) {
      note(changes, texts::movie_box_removed, type);
      any = true;
    }
  }
  if (!any) changes.emplace_back(texts::box_order);
}

Result<void> restore_movie_boxes(const std::vector<Node>& source, std::vector<Node>& part,
                                 const std::optional<CameraXmlSwap>& swap, ChangeList& changes) {
  auto meta = meta_candidate(source, swap);
  if (!meta) return meta.failure();
  Candidate udta{keys::udta, std::nullopt, position_of(source, keys::udta)};
  if (const Node* u = first_of(source, keys::udta)) udta.box = *u;
  Candidate candidates[2] = {std::move(*meta), std::move(udta)};
  if (candidates[1].position < candidates[0].position) std::swap(candidates[0], candidates[1]);
  const auto before = movie_boxes(part);
  std::erase_if(part, is_movie_box);
  for (const auto& c : candidates)
    if (c.box) part.push_back(*c.box);
  note_movie_changes(candidates, before, movie_boxes(part), changes);
  return ok();
}

// Whether every box of `wanted` has a byte-for-byte equal one in `have`;
// the types of those that have none, in order.
std::vector<std::string> missing_boxes(const std::vector<std::string>& wanted, const std::vector<std::string>& have) {
  std::vector<std::string> missing;
  for (const auto& box : wanted) {
    if (std::find(have.begin(), have.end(), box) != have.end()) continue;
    FourCC k{};
    std::copy_n(box.begin() + 4, 4, k.begin());
    missing.push_back(kind_text(k));
  }
  return missing;
}

struct Loaded {
  Moov source;
  Moov part;
};

Result<Loaded> load_both(const std::string& source_path, const std::string& part_path) {
  auto source = read_moov(source_path);
  if (!source) return source.failure();
  auto part = read_moov(part_path);
  if (!part) return part.failure();
  return Loaded{std::move(*source), std::move(*part)};
}

struct Extras {
  std::vector<std::string> source;
  std::vector<std::string> part;
};

// Both files' extra top-level boxes; `part_first` sets which file's error
// is met first when both are unreadable.
Result<Extras> load_extras(const std::string& source_path, const std::string& part_path, bool part_first) {
  Extras e;
  for (bool part : {part_first, !part_first}) {
    auto boxes = extra_top_level(part ? part_path : source_path);
    if (!boxes) return boxes.failure();
    (part ? e.part : e.source) = std::move(*boxes);
  }
  return e;
}

}  // namespace

namespace {

Result<ChangeList> apply_with_empty(const std::vector<Node>& source, std::vector<Node>& part,
                                    const std::optional<CameraXmlSwap>& swap, double sound_at_least,
                                    const EmptyTracks& empty) {
  ChangeList changes;
  if (auto put = put_back_empty(source, part, empty, changes); !put) return put.failure();
  auto tracks = restore_tracks(source, part, changes);
  if (!tracks) return tracks.failure();
  trim_to_picture(part, changes, movie_ticks(part, sound_at_least).value_or(0));
  auto movie = restore_movie_boxes(source, part, swap, changes);
  if (!movie) return movie.failure();
  return changes;
}

}  // namespace

Result<ChangeList> apply_camera_boxes(const std::vector<Node>& source, std::vector<Node>& part,
                                      const std::optional<CameraXmlSwap>& swap, double sound_at_least) {
  return apply_with_empty(source, part, swap, sound_at_least, {});
}

Result<ChangeList> camera_boxes_differences(const std::string& source_path, const std::string& part_path,
                                            const std::optional<CameraXmlSwap>& swap) {
  auto both = load_both(source_path, part_path);
  if (!both) return both.failure();
  auto changes = apply_camera_boxes(both->source.children, both->part.children, swap);
  if (!changes) return changes.failure();
  // Where sound and timecode end against the picture is no camera data: a
  // part whose last pictures are hidden as in its source ends its picture
  // before its sound, as the source does.
  std::erase_if(*changes, [](const std::string& c) {
    return c == texts::sound_end_trimmed || c == texts::timecode_end_trimmed;
  });
  auto extras = load_extras(source_path, part_path, true);
  if (!extras) return extras.failure();
  for (const auto& type : missing_boxes(extras->source, extras->part)) note(*changes, texts::top_level_box, type);
  return changes;
}

Result<ChangeList> restore_camera_boxes(const std::string& source_path, const std::string& part_path,
                                        const std::optional<CameraXmlSwap>& swap, double sound_at_least,
                                        const EmptyTracks& empty) {
  auto both = load_both(source_path, part_path);
  if (!both) return both.failure();
  {
    auto f = files::open_for_reading(part_path);
    if (!f) return f.failure();
    auto size = files::file_size(f->fd);
    if (!size) return size.failure();
    if (both->part.end != *size) return fail(std::string(texts::moov_not_at_end));
  }
  auto changes = apply_with_empty(both->source.children, both->part.children, swap, sound_at_least, empty);
  if (!changes) return changes.failure();
  auto extras = load_extras(source_path, part_path, false);
  if (!extras) return extras.failure();
  if (!missing_boxes(extras->source, extras->part).empty()) changes->emplace_back(texts::top_level_boxes);
  if (changes->empty()) return changes;
  std::string tail;
  write_nodes({Node{keys::moov, {}, std::move(both->part.children), false}}, tail);
  for (const auto& box : extras->source) tail += box;
  auto w = replace_tail(part_path, both->part.offset, tail);
  if (!w) return w.failure();
  return changes;
}

}  // namespace mov

namespace mov {

Result<bool> end_video_tracks_at(const std::string& part_path, const std::vector<std::optional<double>>& ends) {
  auto moov = read_moov(part_path);
  if (!moov) return moov.failure();
  if (!end_video_edits(moov->children, ends)) return false;
  std::string box;
  write_nodes({Node{keys::moov, {}, std::move(moov->children), false}}, box);
  // Only numbers of fixed width changed: the box keeps its size and is
  // written where it lies, whatever follows it.
  if (box.size() != moov->end - moov->offset) return fail(std::string(texts::damaged_box));
  auto f = open_for_update(part_path);
  if (!f) return f.failure();
  auto w = write_at(f->fd, moov->offset, box);
  if (!w) return w.failure();
  auto s = sync_data(f->fd);
  if (!s) return s.failure();
  auto c = close_file(*f);
  if (!c) return c.failure();
  return true;
}

}  // namespace mov
