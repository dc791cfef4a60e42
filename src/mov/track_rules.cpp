/*
 * Brings one track of a part back in line with the source track it was copied from, working purely
 * on in-memory box trees. restore_track runs the rules in turn; a rule finds its box in both
 * trees, changes the part where the two differ and records that through note, so an unchanged box
 * leaves no entry in the list. The source is read and not modified. Tracks whose sample
 * description came out empty take another path: lost_its_description recognises them and
 * restore_lost_track repairs them. A missing box generally makes a rule do nothing rather than
 * fail.
 */
#include "base/bytes.h"
#include "mov/camera_rules.h"
#include "mov/fields.h"
#include "mov/keys.h"
#include "mov/texts.h"

#include <fmt/format.h>

#include <algorithm>

namespace mov {

namespace {

// Offsets count from the start of the payload, where version and flags take bytes 0 to 3. In stsd
// the entry count follows at 4, then the first entry's size at 8 and its format at 12.
constexpr std::size_t stsd_entries_at = 4;
constexpr std::size_t stsd_format_at = 12;
constexpr std::size_t stsz_size_at = 4;

using Path = std::initializer_list<FourCC>;

// The node must have a child list, as nothing is tested here.
std::vector<Node>& kids(Node& n) { return *n.children; }

// A null parent or one without a child list counts as not holding the type, so the result of
// find_path can be passed straight in.
bool holds_type(const Node* parent, const FourCC& kind) {
  return parent && parent->children && first_of(*parent->children, kind);
}

// Removes every child of the given types; true when any was there.
bool remove_all(Node& parent, std::initializer_list<FourCC> types) {
  // Erasing shifts the remaining children, so pointers to nodes in this list must be looked up
  // again afterwards.
  auto& c = kids(parent);
  const auto old_size = c.size();
  std::erase_if(c, [&](const Node& n) { return std::find(types.begin(), types.end(), n.kind) != types.end(); });
  return c.size() != old_size;
}

// Works only where both boxes exist: a null on either side is skipped, so this never adds a box.
// Equal payloads return before the note, which keeps the change list free of entries for things
// that were already right.
void copy_payload_if_differs(const Node* from, Node* to, std::string_view text, const std::string& h,
                             ChangeList& changes) {
  if (!from || !to || from->payload == to->payload) return;
  to->payload = from->payload;
  note(changes, text, h);
}

// Decides whether the source's stsd may replace the part's. The source must have exactly one
// entry; for sound there must also be a sign that the samples are laid out alike, because a
// description that doesn't fit the samples would make them unreadable.
bool should_copy_description(const Node& src, const Node& part, const std::string& s, const std::string& p,
                             bool pcm, const std::string& h) {
  const bool one_entry = u32_at(s, stsd_entries_at) == 1u;
  if (h != kind_text(keys::handler_sound)) return one_entry;
  // Both payloads need 16 bytes before the formats at 12 to 15 can be compared. Two that are both
  // shorter count as agreeing; one short and one long do not.
  const bool formats_agree = (s.size() >= 16 && p.size() >= 16 && s.compare(stsd_format_at, 4, p, stsd_format_at, 4) == 0) ||
                             (s.size() < 16 && p.size() < 16);
  // The first operand matters: without it, two tracks that both lack a constant size would compare
  // equal and pass as agreeing.
  const auto src_size = stsz_constant(src);
  const bool sizes_agree = src_size && src_size == stsz_constant(part);
  return one_entry && (formats_agree || sizes_agree || pcm);
}

void restore_sample_description(const Node& src, Node& part, const std::string& h, ChangeList& changes) {
  const Path path = {keys::mdia, keys::minf, keys::stbl, keys::stsd};
  const Node* s = find_path(src, path);
  Node* p = find_path(part, path);
  if (!s || !p) return;
  // Worked out before the copy below, which overwrites the part's payload that this test reads.
  const bool pcm = h == kind_text(keys::handler_sound) && is_pcm_equivalent(src, part, s->payload, p->payload);
  if (should_copy_description(src, part, s->payload, p->payload, pcm, h)) {
    copy_payload_if_differs(s, p, texts::sample_description, h, changes);
  }
  if (!pcm) return;
  // PCM equivalence makes the source's constant sample size 1.
  const std::uint32_t src_size = *stsz_constant(src);
  // Twelve bytes hold version and flags, the constant size and the sample count. The size field
  // alone is rewritten; the count stays the part's own.
  Node* stsz = find_path(part, {keys::mdia, keys::minf, keys::stbl, keys::stsz});
  if (!stsz || stsz->payload.size() < 12 || u32_at(stsz->payload, stsz_size_at) == src_size) return;
  set_u32(stsz->payload, stsz_size_at, src_size);
  note(changes, texts::sample_size, h);
}

void restore_handler(const Node& src, Node& part, const std::string& h, ChangeList& changes) {
  copy_payload_if_differs(find_path(src, {keys::mdia, keys::hdlr}), find_path(part, {keys::mdia, keys::hdlr}),
                          texts::handler, h, changes);
}

// Tries all four kinds of media header. A kind that only one side has is skipped, since the copy
// needs both boxes.
void restore_media_headers(const Node& src, Node& part, const std::string& h, ChangeList& changes) {
  for (const auto& kind : {keys::vmhd, keys::smhd, keys::gmhd, keys::nmhd}) {
    copy_payload_if_differs(find_path(src, {keys::mdia, keys::minf, kind}), find_path(part, {keys::mdia, keys::minf, kind}),
                            texts::media_header, h, changes);
  }
}

// Only a self-contained single reference (flags 1) is the camera's own
// layout worth restoring; a reference to another file is left alone.
bool is_self_contained_dref(const Node& src) {
  // The payload holds version and flags at 0, the count at 4, then the first entry's size at 8,
  // type at 12 and flags at 16, hence the minimum of 20 bytes.
  const Node* dref = find_path(src, {keys::mdia, keys::minf, keys::dinf, keys::dref});
  return dref && dref->payload.size() >= 20 && u32_at(dref->payload, 4) == 1u && u32_at(dref->payload, 16) == 1u;
}

void restore_data_handler(const Node& src, Node& part, const std::string& h, ChangeList& changes) {
  if (!is_self_contained_dref(src)) return;
  for (const auto& kind : {keys::hdlr, keys::dinf}) {
    const Node* s = find_path(src, {keys::mdia, keys::minf, kind});
    Node* p = find_path(part, {keys::mdia, keys::minf, kind});
    // Whole nodes are compared and copied, children included, so a difference deeper inside dinf
    // counts too.
    if (!s || !p || *s == *p) continue;
    *p = *s;
    note(changes, texts::data_handler, h);
  }
}

// The language follows the times, timescale and duration. Version 0 has 4 + 4 + 4 + 4 + 4 = 20
// bytes before it; version 1 widens both times and the duration to 8 bytes, giving 32.
std::size_t language_at(const std::string& mdhd) { return version_of(mdhd) == 1 ? 32 : 20; }

void restore_language(const Node& src, Node& part, const std::string& h, ChangeList& changes) {
  const Node* s = find_path(src, {keys::mdia, keys::mdhd});
  Node* p = find_path(part, {keys::mdia, keys::mdhd});
  if (!s || !p) return;
  // Each side gets its own offset, as the versions may differ: a version 1 source is read at 32
  // while a version 0 part is written at 20. Just two bytes move, so the part keeps its own times
  // and duration.
  const std::size_t s_at = language_at(s->payload);
  const std::size_t p_at = language_at(p->payload);
  if (s->payload.size() < s_at + 2 || p->payload.size() < p_at + 2) return;
  if (s->payload.compare(s_at, 2, p->payload, p_at, 2) == 0) return;
  p->payload.replace(p_at, 2, s->payload, s_at, 2);
  note(changes, texts::language, h);
}

void remove_sample_groups(const Node& src, Node& part, const std::string& h, ChangeList& changes) {
  const Node* s = find_path(src, {keys::mdia, keys::minf, keys::stbl});
  // One of the two types in the source is enough to keep both in the part.
  if (holds_type(s, keys::sgpd) || holds_type(s, keys::sbgp)) return;
  Node* p = find_path(part, {keys::mdia, keys::minf, keys::stbl});
  if (p && remove_all(*p, {keys::sgpd, keys::sbgp})) note(changes, texts::sample_groups_removed, h);
}

// One edit of the whole media from its start at rate 1.0: what ffmpeg
// writes for a track the source kept without an edit list.
bool is_trivial_edit_list(const Node& edts) {
  if (!edts.children || edts.children->size() != 1) return false;
  const Node* elst = find_path(edts, {keys::elst});
  if (!elst) return false;
  const std::string& e = elst->payload;
  const bool v1 = version_of(e) == 1;
  // One entry after the 8 bytes of header and count takes 12 bytes, or 20 in version 1. This exact
  // length check is also what allows the unchecked dereferences on the next line.
  if (e.size() != (v1 ? 28u : 20u) || u32_at(e, 4) != 1u) return false;
  const std::uint64_t media_time = v1 ? *u64_at(e, 16) : *u32_at(e, 12);
  // The edit's duration is not looked at, so an edit that ends early passes as well. An empty edit
  // does not: its media time of -1 reads as 0xFFFFFFFF in version 0.
  return media_time == 0 && u32_at(e, e.size() - 4) == keys::rate_one;
}

void remove_trivial_edit_list(const Node& src, Node& part, const std::string& h, ChangeList& changes) {
  // A timecode track keeps its edit: once rebased it starts at the media's
  // start and only ends early (at the picture's end), which this rule would
  // take for a no-op edit, so a restored and rebased part whose source
  // timecode track had no edit list would later differ from its source.
  if (h == kind_text(keys::handler_timecode)) return;
  if (find_path(src, {keys::edts})) return;
  auto& c = kids(part);
  auto it = std::find_if(c.begin(), c.end(), [](const Node& n) { return n.kind == keys::edts; });
  if (it == c.end() || !is_trivial_edit_list(*it)) return;
  c.erase(it);
  note(changes, texts::edit_list_removed, h);
}

// Replaces the part's first box of the source box's type, or inserts a
// copy where `insert_at` says; true on a change.
template <class Where>
bool put_box(const Node& box, Node& part, Where insert_at) {
  auto& c = kids(part);
  if (Node* have = first_of(c, box.kind)) {
    // An identical box reports no change, so the caller adds no note.
    if (*have == box) return false;
    *have = box;
    return true;
  }
  // insert_at must return an iterator into the list it is given. The insertion can move the other
  // children, so earlier pointers to them no longer hold.
  c.insert(insert_at(c), box);
  return true;
}

// Without a box of that kind the new one goes to the front, whereas before_first falls back to the
// end.
std::vector<Node>::iterator after_first(std::vector<Node>& c, const FourCC& kind) {
  auto it = std::find_if(c.begin(), c.end(), [&](const Node& n) { return n.kind == kind; });
  return it == c.end() ? c.begin() : it + 1;
}

std::vector<Node>::iterator before_first(std::vector<Node>& c, const FourCC& kind) {
  return std::find_if(c.begin(), c.end(), [&](const Node& n) { return n.kind == kind; });
}

// Boxes are added or replaced here but not removed: where the source has no tapt or udta, the part
// keeps what it has.
void restore_aperture_and_user_data(const Node& src, Node& part, const std::string& h, ChangeList& changes) {
  if (const Node* tapt = find_path(src, {keys::tapt})) {
    if (put_box(*tapt, part, [](auto& c) { return after_first(c, keys::tkhd); })) note(changes, texts::aperture_sizes, h);
  }
  if (const Node* udta = find_path(src, {keys::udta})) {
    if (put_box(*udta, part, [](auto& c) { return c.end(); })) note(changes, texts::track_user_data, h);
  }
}

std::optional<std::uint32_t> track_id(const Node& trak) {
  const Node* tkhd = find_path(trak, {keys::tkhd});
  if (!tkhd) return std::nullopt;
  // The ID comes after version and flags and two times: 4 + 4 + 4 = 12, or 4 + 8 + 8 = 20 with the
  // 8-byte times of version 1.
  return u32_at(tkhd->payload, version_of(tkhd->payload) == 1 ? 20 : 12);
}

void restore_track_reference(const Node& src, Node& part, const std::string& h, ChangeList& changes) {
  const Node* tref = find_path(src, {keys::tref});
  // Removal comes before the ID comparison, because a reference the source never had is unwanted
  // whatever the track's number.
  if (!tref) {
    if (remove_all(part, {keys::tref})) note(changes, texts::track_reference_removed, h);
    return;
  }
  // A reference names tracks by ID: it only holds for the same track.
  if (track_id(src) != track_id(part)) return;
  if (Node* have = first_of(kids(part), keys::tref)) {
    copy_payload_if_differs(tref, have, texts::track_reference, h, changes);
    return;
  }
  auto& c = kids(part);
  c.insert(before_first(c, keys::mdia), *tref);
  note(changes, texts::track_reference, h);
}

constexpr std::size_t stsd_first_entry_end = 16;  // version and flags, count, one entry's size and format

// A count of 1 or more is not enough: the payload must also reach the end of the first entry's
// format.
bool has_an_entry(const std::string& stsd) {
  return stsd.size() >= stsd_first_entry_end && u32_at(stsd, stsd_entries_at).value_or(0) >= 1;
}

const Node* media_header_of(const Node& trak) {
  for (const auto& kind : {keys::vmhd, keys::smhd, keys::gmhd, keys::nmhd}) {
    if (const Node* m = find_path(trak, {keys::mdia, keys::minf, kind})) return m;
  }
  return nullptr;
}

}  // namespace

// True for a track that is neither video nor sound, whose source stsd has an entry while the
// part's has none. The part must still have its stsd and media handler boxes, as
// restore_lost_track fills existing ones and does not create them.
bool lost_its_description(const Node& src, const Node& part) {
  const Node* hdlr = find_path(src, {keys::mdia, keys::hdlr});
  if (!hdlr || hdlr->payload.size() < 12) return false;
  // The handler type sits after version and flags and a 4-byte component type, so it needs the 12
  // bytes checked above.
  const std::string h = hdlr->payload.substr(8, 4);
  if (h == kind_text(keys::handler_video) || h == kind_text(keys::handler_sound)) return false;
  const Path path = {keys::mdia, keys::minf, keys::stbl, keys::stsd};
  const Node* s = find_path(src, path);
  const Node* p = find_path(part, path);
  return s && p && has_an_entry(s->payload) && !has_an_entry(p->payload) && find_path(part, {keys::mdia, keys::hdlr});
}

void restore_lost_track(const Node& src, Node& part, const std::string& h, ChangeList& changes) {
  const Path path = {keys::mdia, keys::minf, keys::stbl, keys::stsd};
  copy_payload_if_differs(find_path(src, path), find_path(part, path), texts::sample_description, h, changes);
  restore_handler(src, part, h, changes);
  const Node* header = media_header_of(src);
  Node* minf = find_path(part, {keys::mdia, keys::minf});
  // A part that already has a media header of any of the four kinds keeps it, so minf doesn't end
  // up with two.
  if (!header || !minf || !minf->children || media_header_of(part)) return;
  kids(*minf).insert(kids(*minf).begin(), *header);
  note(changes, texts::media_header, h);
}

// fmt::runtime moves the check of the format string to run time, since the text is not a
// compile-time constant; a malformed one throws.
void note(ChangeList& changes, std::string_view text, std::string_view arg) {
  changes.push_back(fmt::format(fmt::runtime(text), arg));
}

// Each rule looks its boxes up afresh, because the later ones erase and insert children and so
// move nodes within the tree.
void restore_track(const Node& src, Node& part, const std::string& h, ChangeList& changes) {
  restore_sample_description(src, part, h, changes);
  restore_handler(src, part, h, changes);
  restore_media_headers(src, part, h, changes);
  restore_data_handler(src, part, h, changes);
  restore_language(src, part, h, changes);
  remove_sample_groups(src, part, h, changes);
  remove_trivial_edit_list(src, part, h, changes);
  restore_aperture_and_user_data(src, part, h, changes);
  restore_track_reference(src, part, h, changes);
}

}  // namespace mov
