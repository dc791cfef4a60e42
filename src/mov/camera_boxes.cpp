#include "mov/camera_boxes.h"

#include "mov/camera_rules.h"
#include "mov/fields.h"
#include "mov/file_type.h"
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

// Whole ticks of a time scale: the nearest; the first not before
// `seconds` (a track that ends there shows all of them); or the last at or
// before them (a picture that starts there, one the source hides past its
// edit say, must stay hidden however the end falls between the ticks: a
// cut of 6.1666 s at 1/1000 s ends at 6.166, where 6.167 would show it
// for a third of a millisecond). Times come from six-decimal texts: a
// microsecond of slack keeps a whole tick from going one further.
enum class Rounding { nearest, up, down };
std::optional<std::uint64_t> ticks_of(double seconds, std::uint32_t scale, Rounding rounding) {
  constexpr double text_rounding = 0.000001;
  if (!(seconds > 0)) return std::nullopt;
  const double exact = seconds * scale;
  const double ticks = rounding == Rounding::up     ? std::ceil(exact - scale * text_rounding)
                       : rounding == Rounding::down ? std::floor(exact + scale * text_rounding)
                                                    : std::round(exact);
  if (!(ticks < static_cast<double>(std::numeric_limits<std::uint32_t>::max()))) return std::nullopt;
  return static_cast<std::uint64_t>(ticks);
}

// Seconds of the movie's time, in its time scale; nothing without a scale
// or beyond what a 32-bit field holds.
std::optional<std::uint64_t> movie_ticks(const std::vector<Node>& moov, double seconds,
                                         Rounding rounding = Rounding::nearest) {
  const auto scale = movie_timescale(moov);
  if (!scale) return std::nullopt;
  return ticks_of(seconds, *scale, rounding);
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

// The durations of a track's samples: "stts" entries of a count of
// samples and the duration of each.
struct SampleRun {
  std::uint32_t count = 0;
  std::uint32_t duration = 0;
};

std::optional<std::vector<SampleRun>> sample_runs(const Node& stts) {
  const auto n = u32_at(stts.payload, 4);
  if (!n || stts.payload.size() < 8 + 8ull * *n) return std::nullopt;
  std::vector<SampleRun> runs;
  for (std::uint32_t i = 0; i < *n; ++i) runs.push_back({*u32_at(stts.payload, 8 + 8 * i), *u32_at(stts.payload, 12 + 8 * i)});
  return runs;
}

void write_sample_runs(Node& stts, const std::vector<SampleRun>& runs) {
  std::string payload = stts.payload.substr(0, 4) + std::string(4 + 8 * runs.size(), '\0');
  set_u32(payload, 4, static_cast<std::uint32_t>(runs.size()));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    set_u32(payload, 8 + 8 * i, runs[i].count);
    set_u32(payload, 12 + 8 * i, runs[i].duration);
  }
  stts.payload = std::move(payload);
}

// A track without an edit shows its media as it is: where its last sample
// runs on past `seconds` (a camera's data sample of the whole clip), that
// sample is ended there, and the lengths of the media and the track
// follow. A sample that starts at or after it is left as it is.
bool end_media_at(Node& trak, double seconds, std::uint32_t movie_scale) {
  Node* stts = find_path(trak, {keys::mdia, keys::minf, keys::stbl, keys::stts});
  Node* mdhd = find_path(trak, {keys::mdia, keys::mdhd});
  const auto scale = media_timescale(trak);
  auto runs = stts ? sample_runs(*stts) : std::nullopt;
  const auto end = scale ? ticks_of(seconds, *scale, Rounding::up) : std::nullopt;
  if (!runs || runs->empty() || !end || !mdhd) return false;
  std::uint64_t total = 0;
  for (const auto& r : *runs) total += std::uint64_t{r.count} * r.duration;
  const std::uint64_t last_start = total - runs->back().duration;
  if (total <= *end || last_start >= *end) return false;
  const auto last = static_cast<std::uint32_t>(*end - last_start);
  if (runs->back().count == 1) {
    runs->back().duration = last;
  } else {
    runs->back().count -= 1;
    runs->push_back({1, last});
  }
  write_sample_runs(*stts, *runs);
  if (auto f = duration_field(mdhd->payload, 16, 24)) write_duration(mdhd->payload, *f, *end);
  Node* tkhd = find_path(trak, {keys::tkhd});
  const auto shown = ticks_of(seconds, movie_scale, Rounding::up);
  if (tkhd && shown) {
    if (auto f = tkhd_duration(*tkhd); f && read_duration(tkhd->payload, *f).value_or(0) > *shown)
      write_duration(tkhd->payload, *f, *shown);
  }
  return true;
}

// Ends each track that shows more than its end (seconds of the movie's
// time): its edit, a single one or one after a delay, is shortened; a
// track without an edit, but for pictures and sound, has its last sample
// ended. A picture ends at the last tick at or before its end, every
// other track at the first tick that shows all of its end. True when a
// track was ended.
bool end_tracks(std::vector<Node>& part, const std::vector<std::optional<double>>& ends) {
  auto tracks = tracks_of(part);
  const auto scale = movie_timescale(part);
  bool shortened = false;
  for (std::size_t n = 0; n < tracks.size() && n < ends.size(); ++n) {
    if (!ends[n] || !scale) continue;
    const auto kind = handler_type(*tracks[n]);
    const bool picture = kind == keys::handler_video;
    const auto end = ticks_of(*ends[n], *scale, picture ? Rounding::down : Rounding::up);
    if (!end || *end == 0) continue;
    auto edit = usable_edit(*tracks[n]);
    if (!edit) edit = delayed_edit(*tracks[n]);
    if (edit) {
      shortened |= end_edit_at(*tracks[n], edit, *end);
    } else if (!picture && kind != keys::handler_sound && !find_path(*tracks[n], {keys::edts})) {
      shortened |= end_media_at(*tracks[n], *ends[n], *scale);
    }
  }
  if (shortened) movie_to_longest_track(part);
  return shortened;
}

// A movie-level box to put back, with the position of the source's box
// (none: after all others).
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

// A vendor's box of its own type (a Sony camera's recording metadata)
// beside the tracks. Boxes that describe the source's own structure (its
// fragments, its object descriptors) or pad it are not the part's.
bool is_vendor_box(const Node& n) { return !n.raw && n.kind == keys::uuid; }
bool is_movie_box(const Node& n) { return n.kind == keys::udta || n.kind == keys::meta || is_vendor_box(n); }

std::vector<Node> movie_boxes(const std::vector<Node>& moov) {
  std::vector<Node> out;
  std::copy_if(moov.begin(), moov.end(), std::back_inserter(out), is_movie_box);
  return out;
}

bool holds(const std::vector<Node>& boxes, const Node& box) {
  return std::find(boxes.begin(), boxes.end(), box) != boxes.end();
}

void note_movie_changes(const std::vector<Candidate>& candidates, const std::vector<Node>& before,
                        const std::vector<Node>& after, ChangeList& changes) {
  if (before == after) return;
  bool any = false;
  for (const auto& c : candidates) {
    const std::string type = kind_text(c.kind);
    if (c.kind == keys::uuid) {
      if (holds(before, *c.box)) continue;
      changes.push_back(type);
      any = true;
      continue;
    }
    const Node* had = first_of(before, c.kind);
    if (c.box && (!had || !(*had == *c.box))) {
      changes.push_back(type);
      any = true;
    } else if (!c.box && had) {
      note(changes, texts::movie_box_removed, type);
      any = true;
    }
  }
  // A vendor's box the source doesn't have.
  for (const auto& n : before) {
    if (!is_vendor_box(n) || holds(after, n)) continue;
    note(changes, texts::movie_box_removed, kind_text(n.kind));
    any = true;
  }
  if (!any) changes.emplace_back(texts::box_order);
}

// The part's movie-level user data, metadata and vendor boxes become the
// source's, after its tracks, in the source's order.
Result<void> restore_movie_boxes(const std::vector<Node>& source, std::vector<Node>& part,
                                 const std::optional<CameraXmlSwap>& swap, ChangeList& changes) {
  auto meta = meta_candidate(source, swap);
  if (!meta) return meta.failure();
  Candidate udta{keys::udta, std::nullopt, position_of(source, keys::udta)};
  if (const Node* u = first_of(source, keys::udta)) udta.box = *u;
  std::vector<Candidate> candidates = {std::move(*meta), std::move(udta)};
  for (std::size_t i = 0; i < source.size(); ++i)
    if (is_vendor_box(source[i])) candidates.push_back(Candidate{keys::uuid, source[i], i});
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.position < b.position; });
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

// A part's index box is rewritten at the file's end, so it must end the
// file: past it lies nothing of the part to keep.
Result<void> index_ends_file(const std::string& part_path, const Moov& moov) {
  auto f = files::open_for_reading(part_path);
  if (!f) return f.failure();
  auto size = files::file_size(f->fd);
  if (!size) return size.failure();
  if (moov.end != *size) return fail(std::string(texts::moov_not_at_end));
  return ok();
}

// The source's file type box where the part's is another; nothing where
// they are the same, or the source has none.
Result<std::optional<std::string>> other_file_type(const std::string& source_path, const std::string& part_path) {
  auto wanted = file_type_box(source_path);
  if (!wanted) return wanted.failure();
  auto have = file_type_box(part_path);
  if (!have) return have.failure();
  if (!*wanted || *wanted == *have) return std::optional<std::string>();
  return wanted;
}

// The part's new head where its file type box is not the source's.
Result<std::optional<NewHead>> new_file_type(const std::string& source_path, const std::string& part_path, Moov& part) {
  auto wanted = other_file_type(source_path, part_path);
  if (!wanted) return wanted.failure();
  if (!*wanted) return std::optional<NewHead>();
  auto head = head_with_file_type(part_path, **wanted, part.children, part.offset);
  if (!head) return head.failure();
  return std::optional<NewHead>(std::move(*head));
}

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
                                            const std::optional<CameraXmlSwap>& swap, bool source_file_type) {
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
  if (!source_file_type) return changes;
  auto other = other_file_type(source_path, part_path);
  if (!other) return other.failure();
  if (*other) changes->emplace_back(texts::file_type);
  return changes;
}

Result<ChangeList> restore_camera_boxes(const std::string& source_path, const std::string& part_path,
                                        const std::optional<CameraXmlSwap>& swap, double sound_at_least,
                                        const EmptyTracks& empty, bool source_file_type) {
  auto both = load_both(source_path, part_path);
  if (!both) return both.failure();
  if (auto at_end = index_ends_file(part_path, both->part); !at_end) return at_end.failure();
  auto changes = apply_with_empty(both->source.children, both->part.children, swap, sound_at_least, empty);
  if (!changes) return changes.failure();
  auto extras = load_extras(source_path, part_path, false);
  if (!extras) return extras.failure();
  if (!missing_boxes(extras->source, extras->part).empty()) changes->emplace_back(texts::top_level_boxes);
  auto head = source_file_type ? new_file_type(source_path, part_path, both->part) : std::optional<NewHead>();
  if (!head) return head.failure();
  if (*head) changes->emplace_back(texts::file_type);
  if (changes->empty()) return changes;
  std::string tail = *head ? (*head)->moved : std::string();
  write_nodes({Node{keys::moov, {}, std::move(both->part.children), false}}, tail);
  for (const auto& box : extras->source) tail += box;
  auto w = replace_tail(part_path, both->part.offset, tail);
  if (!w) return w.failure();
  // The head last: the media box's new header covers the bytes of the
  // chunks moved, whose copies the new end already holds.
  if (*head) {
    auto h = write_in_place(part_path, 0, (*head)->head);
    if (!h) return h.failure();
  }
  return changes;
}

}  // namespace mov

namespace mov {

Result<bool> end_tracks_at(const std::string& part_path, const std::vector<std::optional<double>>& ends) {
  auto moov = read_moov(part_path);
  if (!moov) return moov.failure();
  if (!end_tracks(moov->children, ends)) return false;
  std::string box;
  write_nodes({Node{keys::moov, {}, std::move(moov->children), false}}, box);
  // A sample table that grew (a last sample split off its run) makes the
  // index box longer: it must end the file, as a restored part's does.
  if (box.size() != moov->end - moov->offset) {
    if (auto at_end = index_ends_file(part_path, *moov); !at_end) return at_end.failure();
    auto w = replace_tail(part_path, moov->offset, box);
    if (!w) return w.failure();
    return true;
  }
  // Only numbers of fixed width changed: the box keeps its size and is
  // written where it lies, whatever follows it.
  auto w = write_in_place(part_path, moov->offset, box);
  if (!w) return w.failure();
  return true;
}

namespace {

std::optional<double> seconds_of(const std::optional<std::uint64_t>& ticks, std::uint32_t scale) {
  if (!ticks) return std::nullopt;
  return static_cast<double>(*ticks) / scale;
}

}  // namespace

Result<DeclaredLengths> declared_lengths(const std::string& path) {
  auto moov = read_moov(path);
  if (!moov) return moov.failure();
  DeclaredLengths lengths;
  const auto scale = movie_timescale(moov->children);
  if (!scale) return lengths;
  if (const Node* mvhd = first_of(moov->children, keys::mvhd)) {
    if (auto f = duration_field(mvhd->payload, 16, 24)) lengths.movie = seconds_of(read_duration(mvhd->payload, *f), *scale);
  }
  for (const Node* t : tracks_of(moov->children)) {
    const Node* tkhd = find_path(*t, {keys::tkhd});
    const auto f = tkhd ? tkhd_duration(*tkhd) : std::nullopt;
    lengths.tracks.push_back(f ? seconds_of(read_duration(tkhd->payload, *f), *scale) : std::nullopt);
  }
  return lengths;
}

}  // namespace mov
