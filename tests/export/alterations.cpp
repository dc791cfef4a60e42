/*
 * Damages an exported file in one small, named way while the export is being verified, and checks
 * that the verification notices. alter looks up the name and runs one edit; the edits change
 * QuickTime boxes, MXF items or plain bytes, and give back an empty text on success or a reason
 * why they could not be made. The wrappers read the whole file, edit it in memory and write it
 * back only if the edit succeeded. export_altered hooks alter into the export's progress events,
 * and expect_altered_parts_fail runs a table of such cases.
 */
#include "alterations.h"

#include "fixtures/mov_boxes.h"
#include "fixtures/mov_tree.h"
#include "fixtures/mxf_keys.h"
#include "support/support.h"
#include "export/run.h"
#include "export/state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>

namespace testing_export {

namespace {

using fx::Box;

// Edits the top-level boxes of a QuickTime file whose media box comes
// before its index box, so no sample moves.
std::string edit_top_level(const std::filesystem::path& file, const std::function<std::string(std::vector<Box>&)>& edit) {
  auto top = fx::parse_boxes(support::read_file(file));
  if (!top) return "the part's boxes can't be read";
  // A complaint returns before the write, so a failed edit leaves the file as it was.
  if (auto problem = edit(*top); !problem.empty()) return problem;
  support::write_file(file, fx::write_boxes(*top));
  return "";
}

// Edits the index box of a QuickTime file whose index box comes last, so
// its size may change without moving any sample.
std::string edit_moov(const std::filesystem::path& file, const std::function<std::string(Box&)>& edit) {
  return edit_top_level(file, [&](std::vector<Box>& top) {
    // The empty check has to come first, since back() needs at least one box.
    if (top.empty() || top.back().type != "moov") return std::string("the part does not end with its index box");
    return edit(top.back());
  });
}

// Multiplies the ticks per second of a track but leaves its durations in ticks alone, so its media
// plays faster. With a scale of 12800 and a factor of 1.2 the new scale is 15360, and 12800 ticks
// last 0.83 seconds instead of one.
std::string scale_timescale(Box& moov, const std::string& handler, double factor) {
  Box* trak = fx::track_of(moov, handler);
  Box* mdhd = trak ? fx::box_at(*trak, {"mdia", "mdhd"}) : nullptr;
  if (!mdhd || mdhd->body.size() < 24) return "no media header";
  // Version 1 of this header stores its two dates in 8 bytes each instead of 4, which moves the
  // timescale from byte 12 to byte 20. The check for 24 bytes above covers both places.
  const std::size_t at = mdhd->body[0] == 1 ? 20 : 12;
  const auto scale = fx::get_u32(mdhd->body, at);
  fx::put_u32_at(mdhd->body, at, static_cast<std::uint32_t>(std::lround(scale * factor)));
  return "";
}

// The movie header's length (no handler) or a track header's, doubled.
std::string double_length(Box& moov, const std::string& handler) {
  Box* trak = handler.empty() ? nullptr : fx::track_of(moov, handler);
  Box* header = handler.empty() ? fx::child_box(moov, "mvhd") : trak ? fx::box_at(*trak, {"tkhd"}) : nullptr;
  // Where the duration lies in version 0: after version, two dates and timescale in the movie
  // header (4 + 4 + 4 + 4), and after version, two dates, track number and a reserved word in the
  // track header (20).
  const std::size_t at = handler.empty() ? 16 : 20;
  // The size test also guards the look at the version byte. Version 1 has wider fields, so these
  // offsets would not hold for it.
  if (!header || header->body.size() < at + 4 || header->body[0] != 0) return "no header of version 0";
  fx::put_u32_at(header->body, at, 2 * fx::get_u32(header->body, at));
  return "";
}

// Gives null when there is no picture track or its sample table lacks this box; callers must
// check.
Box* picture_table(Box& moov, const char* type) {
  Box* trak = fx::track_of(moov, "vide");
  return trak ? fx::box_at(*trak, {"mdia", "minf", "stbl", type}) : nullptr;
}

// Swaps the values of the first two neighbouring entries, from the second
// on, whose values differ (stts: durations; ctts: offsets).
std::string swap_neighbours(Box& moov, const char* type) {
  Box* table = picture_table(moov, type);
  if (!table || table->body.size() < 8) return std::string("no ") + type;
  const std::uint32_t n = fx::get_u32(table->body, 4);
  // The table is 4 bytes of version and flags, a 4-byte count, then entries of 8 bytes: a run
  // length and its value. The count is checked against the real size in 64 bits, so a huge count
  // can't wrap round.
  if (table->body.size() < 8 + 8ull * n) return std::string("a short ") + type;
  auto value_at = [&](std::uint32_t i) { return 8 + 8 * static_cast<std::size_t>(i) + 4; };
  // Written as i + 1 < n so that a count of 0 does not wrap. Values 0, 1024, 512, 0 become 0, 512,
  // 1024, 0; the run lengths stay where they are, so the number of samples is unchanged.
  for (std::uint32_t i = 1; i + 1 < n; ++i) {
    const auto a = fx::get_u32(table->body, value_at(i)), b = fx::get_u32(table->body, value_at(i + 1));
    if (a == b) continue;
    fx::put_u32_at(table->body, value_at(i), b);
    fx::put_u32_at(table->body, value_at(i + 1), a);
    return "";
  }
  return std::string("no two different neighbours in ") + type;
}

// The sound packets of a file as ffprobe lists them: where each lies, and
// how long it is.
struct Span {
  std::size_t pos = 0, size = 0;
};
std::vector<Span> sound_packets(const std::filesystem::path& file) {
  std::vector<Span> spans;
  for (const auto& cells : support::probe_packets(file, "a:0", "pos,size")) {
    // Rows without both cells are skipped, as the next line needs the two of them.
    if (cells.size() < 2) continue;
    // ffprobe writes the size first, then the position.
    spans.push_back({std::stoul(cells[1]), std::stoul(cells[0])});
  }
  return spans;
}

std::string flip_sound_byte(const std::filesystem::path& file) {
  const auto spans = sound_packets(file);
  if (spans.empty()) return "no sound packets";
  auto bytes = support::read_file(file);
  const Span& middle = spans[spans.size() / 2];
  // Flipping the lowest bit always changes the byte and keeps the file's size, so every offset in
  // the index still holds.
  bytes[middle.pos + middle.size / 2] ^= 0x01;
  support::write_file(file, bytes);
  return "";
}

// Two neighbouring sound packets of one size, from the middle on, change
// places.
std::string swap_sound_blocks(const std::filesystem::path& file) {
  const auto spans = sound_packets(file);
  auto bytes = support::read_file(file);
  for (std::size_t k = spans.size() / 2; k + 1 < spans.size(); ++k) {
    const Span a = spans[k], b = spans[k + 1];
    // The sizes must match or the index would no longer fit the packets, and equal contents are
    // passed over because swapping them would change nothing.
    if (a.size != b.size || bytes.compare(a.pos, a.size, bytes, b.pos, b.size) == 0) continue;
    // A copy is needed, since the next line overwrites these bytes.
    const std::string first = bytes.substr(a.pos, a.size);
    bytes.replace(a.pos, a.size, bytes, b.pos, b.size);
    bytes.replace(b.pos, b.size, first);
    support::write_file(file, bytes);
    return "";
  }
  return "no two different sound packets of one size";
}

// The sound track's single edit, changed: `skipped` seconds more of its
// media hidden at its start, `shorter` seconds less shown, and an empty
// edit of `delay` seconds before it.
struct SoundEdit {
  // Fields that are not named when one is made stay 0, so each alteration changes a single thing.
  double skipped = 0, shorter = 0, delay = 0;
};

std::string edit_sound(Box& moov, const SoundEdit& e) {
  Box* trak = fx::track_of(moov, "soun");
  Box* elst = trak ? fx::box_at(*trak, {"edts", "elst"}) : nullptr;
  Box* mdhd = trak ? fx::box_at(*trak, {"mdia", "mdhd"}) : nullptr;
  Box* mvhd = fx::child_box(moov, "mvhd");
  // One version 0 edit takes 20 bytes: version and flags, count, and 12 for the entry. The size is
  // tested first, which keeps the reads after it inside the box.
  if (!elst || elst->body.size() != 20 || elst->body[0] != 0 || fx::get_u32(elst->body, 4) != 1)
    return "no single edit of the sound";
  if (!mdhd || mdhd->body[0] != 0 || !mvhd || mvhd->body[0] != 0) return "no media or movie header";
  // The two numbers of an edit use different clocks: its length counts in the movie's timescale,
  // its start in the track's own.
  const auto media_scale = fx::get_u32(mdhd->body, 12), movie_scale = fx::get_u32(mvhd->body, 12);
  const auto segment = fx::get_u32(elst->body, 8), media_time = fx::get_u32(elst->body, 12);
  // With a movie scale of 1000, 0.04 seconds less is 40 ticks off the length; with a media scale
  // of 48000, 0.01 seconds skipped is 480 added to the start.
  fx::put_u32_at(elst->body, 8, segment - static_cast<std::uint32_t>(std::lround(e.shorter * movie_scale)));
  fx::put_u32_at(elst->body, 12, media_time + static_cast<std::uint32_t>(std::lround(e.skipped * media_scale)));
  if (e.delay > 0) {
    // An edit that shows nothing has a media time of -1, all bits set, and a rate of 1.0 in 16.16
    // fixed point.
    std::string empty(12, '\0');
    fx::put_u32_at(empty, 0, static_cast<std::uint32_t>(std::lround(e.delay * movie_scale)));
    fx::put_u32_at(empty, 4, 0xFFFFFFFF);
    fx::put_u32_at(empty, 8, 0x00010000);
    // This comes after the two writes above because it pushes the old entry from byte 8 to byte
    // 20. The box grows by 12 bytes, which is harmless to the samples since the index box is last.
    elst->body.insert(8, empty);
    fx::put_u32_at(elst->body, 4, 2);
  }
  return "";
}

std::string edit_sound_of(const std::filesystem::path& file, const SoundEdit& e) {
  return edit_moov(file, [&](Box& m) { return edit_sound(m, e); });
}

// Every vendor box beside the tracks of the index box, removed.
std::string drop_moov_uuids(std::vector<Box>& top) {
  for (auto& b : top) {
    if (b.type != "moov") continue;
    const auto before = b.children.size();
    // Only direct children of the index box are removed, not boxes inside a track. If nothing
    // went, the caller gets a complaint instead of an unchanged file.
    std::erase_if(b.children, [](const Box& c) { return c.type == "uuid"; });
    return before == b.children.size() ? "no uuid box in the index box" : "";
  }
  return "no index box";
}

// The last compatible brand of the file type box, another of the same size.
std::string change_brands(std::vector<Box>& top) {
  // Twelve bytes hold the major brand, the minor version and one compatible brand, the least that
  // makes the last four bytes a compatible brand.
  if (top.empty() || top.front().type != "ftyp" || top.front().body.size() < 12) return "no file type box first";
  auto& body = top.front().body;
  body.replace(body.size() - 4, 4, body.substr(body.size() - 4) == "isom" ? "mp41" : "isom");
  return "";
}

std::string flip_middle_byte(const std::filesystem::path& file) {
  auto bytes = support::read_file(file);
  bytes[bytes.size() / 2] ^= 0x01;
  support::write_file(file, bytes);
  return "";
}

// MXF: the value of the KLV item at `key_at` (a 16-byte key, BER length).
std::size_t value_start(const std::string& d, std::size_t key_at) {
  // A first length byte below 0x80 is the length itself; otherwise its low seven bits say how many
  // length bytes follow. With 0x83 three follow, so the value starts 20 bytes after the key.
  const auto first = static_cast<std::uint8_t>(d[key_at + 16]);
  return key_at + 17 + (first < 0x80 ? 0 : first - 0x80u);
}

std::string key_of(const fx::Ul& ul) { return std::string(reinterpret_cast<const char*>(ul.data()), ul.size()); }

// Writes the high half first, as the numbers in the file are big-endian.
void put_u64_at(std::string& d, std::size_t at, std::uint64_t v) {
  fx::put_u32_at(d, at, static_cast<std::uint32_t>(v >> 32));
  fx::put_u32_at(d, at + 4, static_cast<std::uint32_t>(v));
}

// The n-th (from 0) occurrence of a key, or npos.
std::size_t nth_key(const std::string& d, const fx::Ul& ul, int n) {
  std::size_t at = std::string::npos;
  for (int i = 0; i <= n; ++i) {
    // Starting one byte past the last match keeps the search from finding the same key again; npos
    // marks the first round.
    at = d.find(key_of(ul), at == std::string::npos ? 0 : at + 1);
    if (at == std::string::npos) return at;
  }
  return at;
}

using MxfEdit = std::function<std::string(std::string&)>;

std::string edit_mxf(const std::filesystem::path& file, const MxfEdit& edit) {
  auto d = support::read_file(file);
  if (auto problem = edit(d); !problem.empty()) return problem;
  support::write_file(file, d);
  return "";
}

std::string mxf_essence_byte(std::string& d) {
  // Counting starts from 0, so this is the second picture element, and the complaint below says
  // the same.
  const auto at = nth_key(d, fx::keys::picture_element, 1);
  if (at == std::string::npos) return "no second picture element";
  d[value_start(d, at) + 8] ^= 0x01;
  return "";
}

std::string mxf_index_offset(std::string& d) {
  const auto segment = nth_key(d, fx::keys::index_table_segment, 0);
  if (segment == std::string::npos) return "no index table segment";
  // The segment is a local set: two-byte tag, two-byte length, value.
  std::size_t array = value_start(d, segment);
  // Four bytes read as one number hold the tag in the upper half and the length in the lower, so
  // each step is 4 plus that length.
  while (array + 4 <= d.size() && fx::get_u32(d, array) >> 16 != fx::tags::index_entry_array)
    array += 4 + (fx::get_u32(d, array) & 0xFFFF);
  // The wanted item opens with its entry count and the size of one entry, 4 bytes each. Both must
  // lie in the file before the size is read from array + 8.
  if (array + 12 > d.size()) return "no index entry array";
  const std::size_t entries = array + 4 + 8;
  const std::size_t stride = fx::get_u32(d, array + 8);
  // Picks the fourth entry. With entries of 11 bytes, its stream offset lies 3 * 11 + 3 = 36 bytes
  // after the first entry's start.
  const std::size_t offset_at = entries + 3 * stride + 3;  // after temporal offset, key frame offset, flags
  put_u64_at(d, offset_at, fx::get_u64(d, offset_at) + 1);
  return "";
}

std::string mxf_header_timecode(std::string& d) {
  int changed = 0;
  // Goes on until no further timecode component is found, so a timecode stored in several places
  // is changed in each of them by one frame.
  for (int n = 0;; ++n) {
    const auto set = nth_key(d, fx::keys::timecode_component, n);
    if (set == std::string::npos) break;
    // Built from single characters because a plain string literal would end at the zero byte.
    const std::string item = {'\x15', '\x01', '\x00', '\x08'};  // StartTimecode, 8 bytes
    const auto at = d.find(item, value_start(d, set));
    if (at == std::string::npos) continue;
    put_u64_at(d, at + 4, fx::get_u64(d, at + 4) + 1);
    ++changed;
  }
  return changed > 0 ? "" : "no StartTimecode";
}

// Flips a bit of the timecode in the system item at `at`.
std::string flip_system_timecode(std::string& d, std::size_t at) {
  if (at == std::string::npos) return "no system item";
  // Bitmap, rate, type, channel handle, continuity count, SMPTE label,
  // creation stamp: the user stamp's type byte comes next, then the timecode.
  const std::size_t timecode = value_start(d, at) + 1 + 1 + 1 + 2 + 2 + 16 + 17 + 1;
  // The parts listed above add up to 41 bytes, so this is byte 41 of the value; only its lowest
  // bit changes.
  d[timecode] = static_cast<char>(d[timecode] ^ 0x01);
  return "";
}

std::string mxf_system_timecode(std::string& d) {
  return flip_system_timecode(d, nth_key(d, fx::keys::system_metadata_pack, 0));
}

std::string mxf_last_system_timecode(std::string& d) {
  // If the key is absent, rfind gives npos, which the callee turns into a complaint.
  return flip_system_timecode(d, d.rfind(key_of(fx::keys::system_metadata_pack)));
}

}  // namespace

// The table is built anew on each call and its entries refer to the file argument, but only the
// chosen one runs. An unknown name gives a complaint, so a misspelt case can't pass as an
// alteration.
std::string alter(const std::string& name, const std::filesystem::path& file) {
  const std::map<std::string, std::function<std::string()>> alterations = {
      {"video_timescale_x1.2", [&] { return edit_moov(file, [](Box& m) { return scale_timescale(m, "vide", 1.2); }); }},
      {"sound_timescale_x1.02", [&] { return edit_moov(file, [](Box& m) { return scale_timescale(m, "soun", 1.02); }); }},
      {"movie_lasts_twice", [&] { return edit_moov(file, [](Box& m) { return double_length(m, ""); }); }},
      {"sound_track_lasts_twice", [&] { return edit_moov(file, [](Box& m) { return double_length(m, "soun"); }); }},
      {"ctts_swap", [&] { return edit_moov(file, [](Box& m) { return swap_neighbours(m, "ctts"); }); }},
      {"stts_swap", [&] { return edit_moov(file, [](Box& m) { return swap_neighbours(m, "stts"); }); }},
      {"moov_uuid_dropped", [&] { return edit_top_level(file, drop_moov_uuids); }},
      {"brands_changed", [&] { return edit_top_level(file, change_brands); }},
      {"byte_flipped", [&] { return flip_middle_byte(file); }},
      {"sound_byte_flipped", [&] { return flip_sound_byte(file); }},
      {"sound_blocks_swapped", [&] { return swap_sound_blocks(file); }},
      {"sound_starts_10ms_late", [&] { return edit_sound_of(file, {.delay = 0.01}); }},
      {"sound_skips_10ms", [&] { return edit_sound_of(file, {.skipped = 0.01}); }},
      {"sound_a_frame_short", [&] { return edit_sound_of(file, {.shorter = 0.04}); }},
      {"mxf_essence_byte", [&] { return edit_mxf(file, mxf_essence_byte); }},
      {"mxf_index_offset", [&] { return edit_mxf(file, mxf_index_offset); }},
      {"mxf_header_timecode", [&] { return edit_mxf(file, mxf_header_timecode); }},
      {"mxf_system_timecode", [&] { return edit_mxf(file, mxf_system_timecode); }},
      {"mxf_last_system_timecode", [&] { return edit_mxf(file, mxf_last_system_timecode); }},
  };
  auto it = alterations.find(name);
  if (it == alterations.end()) return "no alteration named " + name;
  return it->second();
}

AlteredExport export_altered(const std::filesystem::path& source, double in, double out,
                             const std::filesystem::path& out_dir, const std::string& alteration) {
  // This text stays in place if no verify event ever arrives, which tells the caller that the file
  // was never touched.
  AlteredExport altered{{}, "not altered"};
  app::Handle alter_on_verify{[&](std::string_view, const json::Value& p) {
    // Only the first verify event acts, because alter replaces the starting text with its own
    // answer. A second run would undo some edits: flipping the same bit twice restores the byte.
    if (altered.problem != "not altered" || p["phase"] != "verify") return;
    // The path of the file being written is shared with the export, so it is read under its lock,
    // which stays held while the file is altered.
    std::lock_guard<std::mutex> hold(export_::CURRENT_OUTPUT.lock);
    altered.problem = alter(alteration, export_::CURRENT_OUTPUT.path.value_or(""));
  }};
  altered.result =
      export_::export_part(alter_on_verify, export_::PartJob{"p", source.string(), in, out, ""}, out_dir.string(), 0);
  return altered;
}

void expect_altered_parts_fail(const std::filesystem::path& source, double in, double out,
                               const std::vector<ExpectedFinding>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alteration);
    // Each case gets a fresh directory, so no part from an earlier case can be in the way.
    support::TempDir out_dir;
    auto [r, problem] = export_altered(source, in, out, out_dir.path, c.alteration);
    // Checked before the result: if the edit was not made, the outcome of the export would say
    // nothing about the verification.
    ASSERT_EQ(problem, "");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.deleted);
    // The finding is looked for in the whole result as JSON, whichever field carries it, and the
    // full text is printed if it is absent.
    const std::string said = json::dump(export_::to_json(r));
    EXPECT_NE(said.find(c.finding), std::string::npos) << said;
  }
}

}  // namespace testing_export
