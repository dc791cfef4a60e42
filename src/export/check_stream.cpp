#include "export/check_stream.h"

#include "base/num.h"
#include "base/paths.h"
#include "base/text.h"
#include "export/run_bytes.h"
#include "export/sample_run.h"
#include "export/texts.h"
#include "export/state.h"
#include "export/keys.h"
#include "tools/tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace export_ {

namespace {

constexpr std::uint64_t probe_length_max = 4096;
constexpr std::size_t candidates_tried = 600;
constexpr std::size_t matches_kept = 8;
constexpr double tolerance = 0.0001;
constexpr double infinity = std::numeric_limits<double>::infinity();

StreamCheck base_check(const StreamTask& t) {
  StreamCheck c;
  c.index = t.index;
  c.kind = t.kind;
  c.packets = t.part_packets.size();
  for (const auto& p : t.part_packets) c.bytes += p.size;
  return c;
}

StreamProof outcome(StreamCheck c, bool identical, bool ok, std::optional<std::string> note,
                    std::optional<double> offset = std::nullopt) {
  c.identical = identical;
  c.ok = ok;
  c.note = std::move(note);
  return StreamProof{std::move(c), offset, std::nullopt};
}

// The pts of the packet after j, +infinity when there is none or it isn't finite.
double next_pts(const std::vector<Packet>& list, std::size_t j) {
  if (j + 1 >= list.size() || !std::isfinite(list[j + 1].pts)) return infinity;
  return list[j + 1].pts;
}

// Whether source packet j lies in the cut. Sound counts a packet that ends
// after the cut start; `strict_end` also drops one whose time is unknown.
bool in_cut(const StreamTask& t, std::size_t j, bool strict_end) {
  const auto& list = t.source_packets;
  double pts = list[j].pts;
  if (t.kind == "Audio") {
    bool before_end = strict_end ? pts < t.cut_end - tolerance : !(pts >= t.cut_end - tolerance);
    return before_end && next_pts(list, j) > t.cut_start + tolerance;
  }
  return t.cut_start - tolerance <= pts && pts < t.cut_end - tolerance;
}

bool is_empty_stretch(const StreamTask& t) {
  for (std::size_t j = 0; j < t.source_packets.size(); ++j) {
    double pts = t.source_packets[j].pts;
    if (t.cut_start - tolerance <= pts && pts < t.cut_end - tolerance) return false;
  }
  return true;
}

// Source packets sorted by their distance from `target`, nearest first;
// equal distances keep file order, an unknown distance goes last. Packets
// that share one time before the target go last first: a copy sought to
// the target starts a stream at its last packet at or before it (a camera
// data track may hold hundreds at one time).
std::vector<std::size_t> candidates(const StreamTask& t, std::uint64_t min_size, double target) {
  std::vector<std::size_t> order;
  for (std::size_t j = 0; j < t.source_packets.size(); ++j) {
    if (t.source_packets[j].size >= min_size) order.push_back(j);
  }
  auto distance = [&](std::size_t j) {
    double d = std::fabs(t.source_packets[j].pts - target);
    return std::isnan(d) ? infinity : d;
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (distance(a) != distance(b)) return distance(a) < distance(b);
    const double pa = t.source_packets[a].pts, pb = t.source_packets[b].pts;
    return pa == pb && pa < target && a > b;
  });
  return order;
}

std::optional<std::string> hash_of(const std::optional<PacketHashes>& hashes, const Packet& p) {
  if (!hashes) return std::nullopt;
  auto it = hashes->find(p.pos);
  if (it == hashes->end()) return std::nullopt;
  return it->second;
}

// The source packets whose first bytes (or whole hash) equal the part's
// first packet, nearest first, at most eight.
Result<std::vector<std::size_t>> find_matches(const StreamTask& t, double target) {
  const Packet& first = t.part_packets.front();
  std::vector<std::size_t> matches;
  if (t.part_hashes) {
    auto want = hash_of(t.part_hashes, first);
    for (auto j : candidates(t, first.size, target)) {
      if (matches.size() >= matches_kept) break;
      auto got = hash_of(t.source_hashes, t.source_packets[j]);
      if (want && got == want && t.source_packets[j].size == first.size) matches.push_back(j);
    }
    return matches;
  }
  const std::uint64_t length = std::min(first.size, probe_length_max);
  auto head = read_at(t.part, first.pos, length);
  if (!head) return head.failure();
  auto order = candidates(t, length, target);
  for (std::size_t tried = 0; tried < order.size() && tried < candidates_tried; ++tried) {
    const Packet& cand = t.source_packets[order[tried]];
    auto bytes = read_at(t.source, cand.pos, length);
    if (!bytes) return bytes.failure();
    if (*bytes == *head) matches.push_back(order[tried]);
    if (matches.size() >= matches_kept) break;
  }
  return matches;
}

bool sizes_line_up(const StreamTask& t, std::size_t first) {
  const auto n = t.part_packets.size();
  if (t.source_packets.size() - first < n) return false;
  for (std::size_t k = 0; k < n; ++k) {
    if (t.part_packets[k].size != t.source_packets[first + k].size) return false;
  }
  return true;
}

// Compares the run by hashes; nothing means equal, else the failed note.
Result<std::optional<std::string>> compare_hashes(const StreamTask& t, std::size_t first, const VerifyProgress& progress) {
  if (CANCEL.load()) return fail(std::string(texts::cancelled));
  for (std::size_t k = 0; k < t.part_packets.size(); ++k) {
    auto a = hash_of(t.part_hashes, t.part_packets[k]);
    auto b = hash_of(t.source_hashes, t.source_packets[first + k]);
    if (!a || a != b) return std::optional<std::string>(std::string(texts::bytes_differ));
  }
  report_progress(progress, 1);
  return std::optional<std::string>();
}

// Tries each match in turn; the index of the first run that is identical,
// or the note of the last that failed.
struct RunFound {
  std::optional<std::size_t> first;
  std::string note;
};
Result<RunFound> find_identical_run(const StreamTask& t, const std::vector<std::size_t>& matches,
                                    const VerifyProgress& progress) {
  RunFound found;
  const ByteMap source_map = byte_map(t.source_packets);
  for (auto i : matches) {
    if (!sizes_line_up(t, i)) {
      found.note = texts::packets_dont_line_up;
      continue;
    }
    auto failed = t.part_hashes ? compare_hashes(t, i, progress) : compare_run(t, source_map, source_map.starts[i], progress);
    if (!failed) return failed.failure();
    if (!*failed) {
      found.first = i;
      return found;
    }
    found.note = **failed;
  }
  return found;
}

// Part packets flagged to be skipped that players would really skip inside
// the cut. Pre-roll before the cut start (sound's warm-up, a video's
// edit-listed lead-in) is hidden on purpose and doesn't count, nor does a
// packet the source hides as well (a sample past its edit).
std::uint64_t skipped_count(const StreamTask& t, std::size_t first, double offset) {
  std::uint64_t count = 0;
  const auto& part = t.part_packets;
  for (std::size_t k = 0; k < part.size(); ++k) {
    if (!part[k].discard || t.source_packets[first + k].discard) continue;
    if (t.kind == "Audio" && std::isfinite(offset) && k + 1 < part.size()) {
      if (!(part[k + 1].pts > t.cut_start - offset + tolerance)) continue;
    }
    if (t.kind != "Audio" && t.source_packets[first + k].pts < t.cut_start - tolerance) continue;
    ++count;
  }
  return count;
}

std::uint64_t missing_count(const StreamTask& t, std::size_t first) {
  std::uint64_t count = 0;
  const auto n = t.part_packets.size();
  for (std::size_t j = 0; j < t.source_packets.size(); ++j) {
    if ((j < first || j >= first + n) && in_cut(t, j, false)) ++count;
  }
  return count;
}

// Video frames of the run at or after the cut end that the part shows: a
// part must not show more than was cut. Nor may it show a picture the
// source hides past its edit, wherever the cut ends (a clip whose sound
// runs on past its hidden last picture ends after it). Sound may run on to
// its end. A cut to the source's end holds every picture the source shows
// after it: the run is the source's, byte for byte, and its times are
// proved with the rest.
std::uint64_t beyond_cut_count(const StreamTask& t, std::size_t first) {
  if (t.kind != "Video") return 0;
  std::uint64_t count = 0;
  for (std::size_t k = 0; k < t.part_packets.size(); ++k) {
    const Packet& source = t.source_packets[first + k];
    const bool past_the_end = source.pts >= t.cut_end - tolerance && !t.to_the_end;
    if (!t.part_packets[k].discard && (source.discard || past_the_end)) ++count;
  }
  return count;
}

bool warm_up_missing(const StreamTask& t, std::size_t first) {
  for (std::size_t p = 0; p < t.source_packets.size(); ++p) {
    if (in_cut(t, p, true)) return p >= 1 && p - 1 < first;
  }
  return false;
}

std::string seconds(double t) { return num::fixed(t, 3); }

// The median distance between neighbouring source packets in time order.
double usual_spacing(const std::vector<Packet>& list) {
  std::vector<double> times;
  for (const auto& p : list)
    if (std::isfinite(p.pts)) times.push_back(p.pts);
  std::sort(times.begin(), times.end());
  std::vector<double> gaps;
  for (std::size_t i = 1; i < times.size(); ++i)
    if (times[i] > times[i - 1]) gaps.push_back(times[i] - times[i - 1]);
  if (gaps.empty()) return 0;
  std::nth_element(gaps.begin(), gaps.begin() + static_cast<long>(gaps.size() / 2), gaps.end());
  return gaps[gaps.size() / 2];
}

double frame_of(const StreamTask& t) { return t.frame ? *t.frame : usual_spacing(t.source_packets); }

// A packet's length: its own, else the distance to the next source packet
// (or from the one before), else a picture's.
double packet_length(const StreamTask& t, std::size_t j) {
  const auto& list = t.source_packets;
  if (std::isfinite(list[j].duration) && list[j].duration > 0) return list[j].duration;
  auto gap = [&](std::size_t a) {
    const double g = a + 1 < list.size() ? list[a + 1].pts - list[a].pts : 0;
    return std::isfinite(g) && g > 0 ? g : 0;
  };
  if (double after = gap(j); after > 0) return after;
  if (double before = j > 0 ? gap(j - 1) : 0; before > 0) return before;
  return frame_of(t);
}

// Half a picture for pictures, half a packet for everything else, and
// never less than a millisecond: a sound packet of a sample or two (ffmpeg
// leaves one where clips were joined or looped) would otherwise get less
// slack than the rounding of the cut start into each file's time base.
double time_tolerance(const StreamTask& t, std::size_t j) {
  constexpr double least = 0.001;
  return std::max((t.kind == "Video" ? frame_of(t) : packet_length(t, j)) / 2, least);
}

// The pictures the source shows (not those it hides past an edit), in
// the order it shows them.
std::vector<const Packet*> shown_pictures(const std::vector<Packet>& list) {
  std::vector<const Packet*> shown;
  for (const auto& p : list)
    if (std::isfinite(p.pts) && !p.discard) shown.push_back(&p);
  std::stable_sort(shown.begin(), shown.end(), [](const Packet* a, const Packet* b) { return a->pts < b->pts; });
  return shown;
}

// How long the source may show its last picture: its own duration, a
// picture at the effective rate, or as long as the source shows any of its
// pictures, whichever is longest. A variable frame rate shows pictures at
// irregular intervals (a phone drops pictures in low light), and a
// demuxer's packet duration may be a decode step, not a display time.
double last_picture_length(const StreamTask& t, const std::vector<const Packet*>& shown) {
  const Packet& last = *shown.back();
  double length = frame_of(t);
  if (std::isfinite(last.duration) && last.duration > 0) length = std::fmax(length, last.duration);
  for (std::size_t i = 1; i < shown.size(); ++i) length = std::fmax(length, shown[i]->pts - shown[i - 1]->pts);
  return length;
}

// Where the source's pictures are seen to stop short of the cut's end (or
// of where the source says its pictures end), or to start after the cut
// does (or after where the source says they start): an original whose
// media data stops early promises a range it doesn't have. A picture lasts
// until the next one, however far that is, so only the start and the tail
// count.
std::optional<double> pictures_stop(const StreamTask& t) {
  if (t.kind != "Video") return std::nullopt;
  const auto shown = shown_pictures(t.source_packets);
  const double start = t.pictures_start ? std::fmax(t.cut_start, *t.pictures_start) : t.cut_start;
  if (shown.empty() || shown.front()->pts > start + frame_of(t) / 2) return t.cut_start;
  const double end = t.pictures_end ? std::fmin(t.cut_end, *t.pictures_end) : t.cut_end;
  const double tolerance = frame_of(t) / 2;
  if (shown.back()->pts >= end - tolerance) return std::nullopt;
  const double covered = shown.back()->pts + last_picture_length(t, shown);
  if (covered >= end - tolerance) return std::nullopt;
  return std::fmax(covered, t.cut_start);
}

// Every packet at the time its source packet has, relative to the first
// picture of each file; the count and the first that is not.
struct Mistimed {
  std::uint64_t count = 0;
  double part = 0, source = 0;
};
//
// A packet of a stream of whole samples (data, stills) that starts before
// the cut may be carried to the part's start (the copy gives such QuickTime
// tracks no time before it): it is the source's packet, where the part
// begins.
bool carried_to_start(const StreamTask& t, double part, double source, double tolerance) {
  constexpr double at_start = 0.001;
  return t.picture_reference && t.kind != "Audio" && source < -tolerance && std::fabs(part) <= at_start;
}

// Whether the source's reader knew when each packet of the run is shown.
// An MXF file without an index table gives its reference pictures no
// presentation time at all, and its others their decode time: there the
// run can only be timed in decode order, each file from its own first
// packet.
bool shown_times_known(const StreamTask& t, std::size_t first) {
  for (std::size_t k = 0; k < t.part_packets.size(); ++k)
    if (!t.source_packets[first + k].pts_known) return false;
  return true;
}

// Without shown times, only the order of decoding is known: a picture
// decoded after the part's last one may be shown before it. Only a run that
// ends before a keyframe (or with the original) holds every picture shown
// up to its end.
bool ends_inside_a_group(const StreamTask& t, std::size_t first) {
  if (t.kind != "Video" || shown_times_known(t, first)) return false;
  const std::size_t next = first + t.part_packets.size();
  return next < t.source_packets.size() && !t.source_packets[next].key;
}

double decode_time(const Packet& p) { return p.pts_known && !std::isfinite(p.dts) ? p.pts : p.dts; }

Mistimed mistimed(const StreamTask& t, std::size_t first, const TimeReference& ref) {
  Mistimed m;
  const bool shown = shown_times_known(t, first);
  const auto time_of = [&](const Packet& p) { return shown ? p.pts : decode_time(p); };
  const TimeReference decode{decode_time(t.part_packets.front()), decode_time(t.source_packets[first])};
  const TimeReference& from = shown ? ref : decode;
  for (std::size_t k = 0; k < t.part_packets.size(); ++k) {
    const double part = time_of(t.part_packets[k]) - from.part;
    const double source = time_of(t.source_packets[first + k]) - from.source;
    if (!std::isfinite(part) || !std::isfinite(source)) continue;
    const double tolerance = time_tolerance(t, first + k);
    if (std::fabs(part - source) <= tolerance || carried_to_start(t, part, source, tolerance)) continue;
    if (m.count++ == 0) {
      m.part = part;
      m.source = source;
    }
  }
  return m;
}

// How long the source shows the picture at source index j: until its next
// picture, or for its own duration, or a picture at the effective rate.
double shown_length(const StreamTask& t, const std::vector<const Packet*>& shown, std::size_t j) {
  const Packet* p = &t.source_packets[j];
  auto at = std::find(shown.begin(), shown.end(), p);
  if (at != shown.end() && at + 1 != shown.end()) return (*(at + 1))->pts - p->pts;
  if (std::isfinite(p->duration) && p->duration > 0) return std::fmax(p->duration, frame_of(t));
  return frame_of(t);
}

// A picture track ends, as the part declares it, where the cut ends (or
// where the source's pictures end) in the part's own time, within half a
// picture: a longer track holds its last picture on, a shorter one cuts it
// short. How long the last picture is held is the writer's choice, though:
// the track may end anywhere after that picture starts and before the
// source would stop showing it (a still is shown until the next one; a
// phone's last sample may say it lasts a tick). The answer is the two
// lengths from the cut's start, part and original.
std::optional<std::pair<double, double>> track_end_differs(const StreamTask& t, std::size_t first, double offset) {
  if (t.kind != "Video" || !t.declared_length || !std::isfinite(*t.declared_length) || !std::isfinite(offset))
    return std::nullopt;
  const double declared_end = t.declared_start + *t.declared_length;
  const double want_end = (t.pictures_end ? std::fmin(t.cut_end, *t.pictures_end) : t.cut_end) - offset;
  const double half = frame_of(t) / 2;
  if (std::fabs(declared_end - want_end) <= half) return std::nullopt;
  const auto shown = shown_pictures(t.source_packets);
  std::optional<std::size_t> last;
  for (std::size_t k = 0; k < t.part_packets.size(); ++k) {
    const Packet& p = t.part_packets[k];
    if (p.discard || !std::isfinite(p.pts)) continue;
    if (!last || p.pts > t.part_packets[*last].pts) last = k;
  }
  if (last) {
    const double starts = t.part_packets[*last].pts;
    const double held_to = std::fmax(want_end, starts + shown_length(t, shown, first + *last));
    if (declared_end > starts && declared_end <= held_to + half) return std::nullopt;
  }
  const double cut_start_in_part = t.cut_start - offset;
  return std::pair{declared_end - cut_start_in_part, want_end - cut_start_in_part};
}

StreamProof judge_run(const StreamTask& t, StreamCheck check, std::size_t first) {
  double offset = t.source_packets[first].pts - t.part_packets.front().pts;
  std::optional<double> reported = std::isfinite(offset) ? std::optional(offset) : std::nullopt;
  const TimeReference own{t.part_packets.front().pts, t.source_packets[first].pts};
  auto result = [&](bool ok, std::optional<std::string> note) {
    auto proof = outcome(check, true, ok, std::move(note), reported);
    proof.reference = own;
    return proof;
  };
  if (auto s = skipped_count(t, first, offset); s > 0) return result(false, fmt::format(texts::packets_skipped, s));
  auto missing = missing_count(t, first);
  if (missing > 0) {
    if (t.kind == "Video") return result(false, fmt::format(texts::frames_missing, missing));
    return result(false, fmt::format(texts::packets_missing, missing, text::ascii_lower(t.kind)));
  }
  if (auto b = beyond_cut_count(t, first); b > 0) return result(false, fmt::format(texts::frames_beyond_cut, b));
  if (t.warm_up_expected && warm_up_missing(t, first)) return result(false, std::string(texts::warm_up_missing));
  if (t.kind == "Video" && !t.part_packets.front().key) return result(false, std::string(texts::not_on_anchor));
  if (ends_inside_a_group(t, first)) return result(false, std::string(texts::ends_inside_group));
  if (auto stop = pictures_stop(t)) return result(false, fmt::format(texts::no_pictures_from, seconds(*stop - t.time_offset)));
  // Every stream but the first picture's is timed against that picture.
  const TimeReference ref = t.picture_reference ? *t.picture_reference : own;
  if (auto m = mistimed(t, first, ref); m.count > 0)
    return result(false, fmt::format(texts::packets_at_other_times, m.count, seconds(m.part), seconds(m.source)));
  // A second picture track's part starts where the first picture's does.
  if (auto lasts = track_end_differs(t, first, ref.source - ref.part)) {
    return result(false, fmt::format(texts::track_lasts, t.kind, seconds(lasts->first), seconds(lasts->second)));
  }
  return result(true, std::nullopt);
}

}  // namespace

double expected_first_time(const StreamTask& t) {
  if (t.video_offset && !t.part_packets.empty() && std::isfinite(*t.video_offset + t.part_packets.front().pts))
    return *t.video_offset + t.part_packets.front().pts;
  return t.cut_start;
}

Result<StreamProof> check_stream(const StreamTask& t, const VerifyProgress& progress) {
  StreamCheck check = base_check(t);
  if (t.part_packets.empty()) {
    if (is_empty_stretch(t)) return outcome(check, true, true, std::string(texts::no_data_either));
    return outcome(check, false, false, fmt::format(texts::track_empty, t.kind));
  }
  if (t.samples && !t.part_hashes) {
    auto by_samples = check_samples(t, check, progress);
    if (!by_samples) return by_samples.failure();
    if (*by_samples) return std::move(**by_samples);
  }
  auto matches = find_matches(t, expected_first_time(t));
  if (!matches) return matches.failure();
  if (matches->empty()) return outcome(check, false, false, std::string(texts::first_packet_not_found));
  auto run = find_identical_run(t, *matches, progress);
  if (!run) return run.failure();
  if (!run->first) return outcome(check, false, false, run->note);
  return judge_run(t, check, *run->first);
}

namespace {

const json::Value* entry(const json::Value& packet, std::string_view key) {
  auto it = packet.find(key);
  return it == packet.end() ? nullptr : &*it;
}

std::optional<double> time_of(const json::Value& packet, std::string_view key) {
  const auto* v = entry(packet, key);
  if (!v || !v->is_string()) return std::nullopt;
  return num::parse_f64(v->get<std::string>());
}

}  // namespace

HashedPackets parse_hashed_packets(const std::string& ffprobe_json) {
  HashedPackets out;
  auto doc = json::Value::parse(ffprobe_json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("packets") || !doc["packets"].is_array()) return out;
  std::uint64_t order = 0;
  for (const auto& p : doc["packets"]) {
    const auto* stream = entry(p, "stream_index");
    const auto* size = entry(p, "size");
    const auto* hash = entry(p, "data_hash");
    const auto* flags = entry(p, "flags");
    if (!stream || !stream->is_number_unsigned() || !size || !size->is_string() || !hash || !hash->is_string())
      continue;
    auto bytes = num::parse_u64(size->get<std::string>());
    if (!bytes) continue;
    std::string flag_text = flags && flags->is_string() ? flags->get<std::string>() : "";
    Packet packet;
    packet.pts = time_of(p, "pts_time").value_or(time_of(p, "dts_time").value_or(std::nan("")));
    packet.dts = time_of(p, "dts_time").value_or(std::nan(""));
    packet.pts_known = time_of(p, "pts_time").has_value();
    packet.duration = time_of(p, "duration_time").value_or(std::nan(""));
    packet.pos = order++;
    packet.size = *bytes;
    packet.key = !flag_text.empty() && flag_text.front() == 'K';
    packet.discard = flag_text.find('D') != std::string::npos;
    auto index = stream->get<std::uint64_t>();
    out.lists[index].push_back(packet);
    out.hashes[index][packet.pos] = hash->get<std::string>();
  }
  return out;
}

Result<HashedPackets> hashed_packets(const std::string& path, std::optional<Window> window) {
  auto ffprobe = tools::locate(tools::ffprobe_name);
  if (!ffprobe) return fail(std::string(tools::texts::missing_ffprobe));
  std::vector<std::string> args = {"-v", "error"};
  if (window) {
    args.push_back("-read_intervals");
    args.push_back(read_interval(*window));
  }
  for (const char* a : {"-show_data_hash", "MD5", "-show_entries",
                        "packet=stream_index,pts_time,dts_time,duration_time,size,flags,data_hash", "-of", "json"})
    args.push_back(a);
  // The path's own bytes, as every other query hands it over: a repaired
  // name would be another file.
  args.push_back(paths::absolute_path(path));
  auto out = tools::run(*ffprobe, args, tools::large_packets_environment);
  if (!out) return out.failure();
  return parse_hashed_packets(*out);
}

}  // namespace export_
