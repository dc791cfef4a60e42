#include "export/verify.h"

#include "avcheck/avcheck.h"
#include "base/num.h"
#include "export/background.h"
#include "export/check_stream.h"
#include "export/copy.h"
#include "export/cut_points.h"
#include "export/keys.h"
#include "export/native_proof.h"
#include "export/postprocess.h"
#include "export/sample_run.h"
#include "export/texts.h"
#include "export/state.h"
#include "export/streams.h"
#include "media/probe.h"
#include "media/timecode.h"
#include "mov/box.h"
#include "mov/camera_boxes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace export_ {

namespace {

constexpr double window_before = 15;
constexpr double window_after = 3;
// Sound placed within a millisecond of the picture is where the source has
// it: a QuickTime part gives a delayed track's start in its movie's time
// scale (ffmpeg writes 1/1000 s), so moving between time bases alone can
// move it by up to half a millisecond.
constexpr double shift_tolerance = 0.001;

json::Value stream_list(const json::Value& probe) {
  const auto& streams = field(probe, keys::streams);
  return streams.is_array() ? streams : json::Value::array();
}

bool same_stream(const json::Value& a, const json::Value& b) {
  return field(a, keys::codec_type) == field(b, keys::codec_type) &&
         field(a, keys::codec_name) == field(b, keys::codec_name);
}

bool is_text(const json::Value& v, std::string_view want) { return v.is_string() && v.get<std::string>() == want; }

// MPEG-TS packet positions address transport packets, not payloads.
bool is_transport_stream(const json::Value& probe) {
  return is_text(field(field(probe, keys::format), keys::format_name), keys::transport_stream_format);
}

// A QuickTime file whose "moov" says where every sample lies.
bool indexed_quicktime(const Working& work) {
  if (work.clip.format_name != keys::quicktime_format) return false;
  auto indexed = mov::indexed_in_moov(work.source);
  return indexed && *indexed;
}

StreamCheck failed_check(std::uint64_t index, std::string kind, std::string note) {
  StreamCheck c;
  c.index = index;
  c.kind = std::move(kind);
  c.note = std::move(note);
  return c;
}

// Checks for source streams the part lacks, and one for any it has extra.
std::vector<StreamCheck> missing_and_extra(const json::Value& source, const json::Value& part) {
  std::vector<StreamCheck> checks;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (i < part.size() && same_stream(source[i], part[i])) continue;
    auto kind = stream_kind(source[i]);
    checks.push_back(failed_check(i, kind, fmt::format(texts::track_missing, kind, i + 1)));
  }
  if (part.size() > source.size())
    checks.push_back(failed_check(source.size(), "Data", std::string(texts::extra_tracks)));
  return checks;
}

// Stream indices, video first, each group in index order.
std::vector<std::size_t> verification_order(const json::Value& part, std::size_t n) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_partition(order.begin(), order.end(),
                        [&](std::size_t i) { return is_text(field(part[i], keys::codec_type), "video"); });
  return order;
}

struct Packets {
  PacketLists part;
  PacketLists source;
  std::optional<StreamHashes> part_hashes;
  std::optional<StreamHashes> source_hashes;
  bool all_hashed = false;  // a transport stream: every stream by hashes
};

// MPEG-TS parts are read with payload hashes: their positions address
// transport packets, and some packets have none at all.
// The stretch of the source the proof reads: from 15 s before the cut (the
// pre-roll of any stream) to 3 s after it.
Window source_window(const Working& work) {
  double start = work.cut_start + work.time_offset;
  return Window{start - window_before > 0 && work.seekable ? start - window_before : before_any_packet,
                work.cut_end + work.time_offset + window_after};
}

SourceReading source_packets(const Working& work, bool by_hash);

// The source's packets read the part's way: as read while the part was
// written, or, for a part of another form than its source (a misnamed
// file), read again into `again`.
const SourceReading& source_read_as(const Working& work, bool by_hash, const SourceWait& wait, SourceReading& again) {
  const SourceReading& waited = wait();
  if (waited.by_hash == by_hash) return waited;
  again = source_packets(work, by_hash);
  return again;
}

// The part's packets are read first, and only then is the source's
// reading waited for.
Result<Packets> read_packets(const Working& work, bool by_hash, const SourceWait& wait) {
  const Window window = source_window(work);
  Packets p;
  SourceReading again;
  if (by_hash) {
    auto part = hashed_packets(work.output, std::nullopt);
    if (!part) return part.failure();
    const SourceReading& reading = source_read_as(work, by_hash, wait, again);
    if (!*reading.hashed) return reading.hashed->failure();
    const auto& source = **reading.hashed;
    p.part = std::move(part->lists);
    p.part_hashes = std::move(part->hashes);
    p.source = source.lists;
    p.source_hashes = source.hashes;
    p.all_hashed = true;
    return p;
  }
  auto part = listing(work.output, std::nullopt);
  if (!part) return part.failure();
  const SourceReading& reading = source_read_as(work, by_hash, wait, again);
  if (!*reading.listed) return reading.listed->failure();
  const auto& source = *reading.listed;
  p.part = std::move(part->lists);
  p.source = std::move(source->lists);
  auto transformed = part->transformed;
  transformed.insert(source->transformed.begin(), source->transformed.end());
  if (transformed.empty()) return p;
  // Streams whose packets are not their bytes at their positions are
  // compared by ffprobe's hashes of the payloads, as transport streams are.
  auto part_hashed = hashed_packets(work.output, std::nullopt);
  if (!part_hashed) return part_hashed.failure();
  auto source_hashed = hashed_packets(work.source, window);
  if (!source_hashed) return source_hashed.failure();
  p.part_hashes.emplace();
  p.source_hashes.emplace();
  for (auto index : transformed) {
    p.part[index] = std::move(part_hashed->lists[index]);
    p.source[index] = std::move(source_hashed->lists[index]);
    (*p.part_hashes)[index] = std::move(part_hashed->hashes[index]);
    (*p.source_hashes)[index] = std::move(source_hashed->hashes[index]);
  }
  return p;
}

std::vector<Packet> take_list(PacketLists& lists, std::size_t index) {
  auto it = lists.find(index);
  return it == lists.end() ? std::vector<Packet>() : std::move(it->second);
}

// A stream compared by hashes has its hashes in both maps; any other is
// compared by its bytes.
std::optional<PacketHashes> take_hashes(std::optional<StreamHashes>& hashes, bool all_hashed, std::size_t index) {
  if (!hashes) return std::nullopt;
  auto it = hashes->find(index);
  if (it == hashes->end()) return all_hashed ? std::optional(PacketHashes()) : std::nullopt;
  return std::move(it->second);
}

StreamCheck rebased_timecode_check(std::size_t index, const std::vector<Packet>& packets) {
  StreamCheck c;
  c.index = index;
  c.kind = "Timecode";
  c.packets = packets.size();
  for (const auto& p : packets) c.bytes += p.size;
  c.ok = true;
  c.note = std::string(texts::timecode_rebased);
  return c;
}

// Sound that lies against the picture by more than a millisecond.
void judge_sound_shift(StreamProof& proof, const std::optional<double>& video_offset) {
  if (!proof.check.ok || !video_offset || !proof.offset) return;
  double shift = std::fabs(*proof.offset - *video_offset);
  if (!(shift > shift_tolerance)) return;
  proof.check.note = fmt::format(texts::sound_shifted, num::fixed(shift * 1000, 1));
  proof.check.ok = false;
}

// The checks of every stream, and where the part's picture lies in the
// source's time (source time minus part time), when it was found.
struct StreamsProved {
  std::vector<StreamCheck> checks;
  std::optional<double> video_offset;
};

Result<StreamsProved> check_streams(const Working& work, const Finishing& finishing, const json::Value& part_streams,
                                    Packets& packets) {
  const auto& source_streams = work.streams;
  auto checks = missing_and_extra(source_streams, part_streams);
  auto compressed = compressed_audio_streams(source_streams);
  std::size_t n = std::min(source_streams.size(), part_streams.size());
  auto order = verification_order(part_streams, n);
  std::optional<double> video_offset;
  std::optional<TimeReference> picture_reference;
  VerifyProgress progress{finishing.handle, finishing.id, 0, static_cast<double>(std::max<std::size_t>(part_streams.size(), 1))};
  for (std::size_t position = 0; position < order.size(); ++position) {
    std::size_t index = order[position];
    if (std::any_of(checks.begin(), checks.end(), [&](const StreamCheck& c) { return c.index == index; })) continue;
    auto kind = stream_kind(part_streams[index]);
    if (finishing.rebased_timecode && kind == "Timecode") {
      checks.push_back(rebased_timecode_check(index, take_list(packets.part, index)));
      continue;
    }
    StreamTask task;
    task.source = work.source;
    task.part = work.output;
    task.index = index;
    task.kind = kind;
    task.part_packets = take_list(packets.part, index);
    task.source_packets = take_list(packets.source, index);
    task.cut_start = work.cut_start + work.time_offset;
    task.cut_end = work.cut_end + work.time_offset;
    task.video_offset = video_offset;
    task.picture_reference = picture_reference;
    task.frame = 1 / work.fps;
    task.time_offset = work.time_offset;
    if (kind == "Video") {
      task.pictures_start = number_text(field(source_streams[index], keys::start_time));
      task.pictures_end = stream_end(source_streams[index]);
      // A transport stream declares no length; ffprobe estimates one.
      if (!packets.all_hashed) {
        task.declared_length = number_text(field(part_streams[index], keys::duration));
        task.declared_start = number_text(field(part_streams[index], keys::start_time)).value_or(0);
      }
    }
    task.to_the_end = runs_to_the_end(work.cut_end, work.clip.duration);
    task.warm_up_expected = std::find(compressed.begin(), compressed.end(), index) != compressed.end();
    const bool hashed = packets.all_hashed || (packets.part_hashes && packets.part_hashes->contains(index));
    const auto layout = sample_layout(source_streams[index]);
    if (layout && !hashed && layout == sample_layout(part_streams[index])) task.samples = layout;
    task.part_hashes = take_hashes(packets.part_hashes, hashed, index);
    task.source_hashes = take_hashes(packets.source_hashes, hashed, index);
    progress.position = position;
    auto proof = check_stream(task, progress);
    if (!proof) return proof.failure();
    if (kind == "Video" && !video_offset) video_offset = proof->offset;
    if (kind == "Video" && !picture_reference) picture_reference = proof->reference;
    if (kind == "Audio") judge_sound_shift(*proof, video_offset);
    checks.push_back(std::move(proof->check));
  }
  std::stable_sort(checks.begin(), checks.end(),
                   [](const StreamCheck& a, const StreamCheck& b) { return a.index < b.index; });
  return StreamsProved{std::move(checks), video_offset};
}

Result<void> compare_camera_boxes(const Working& work, const Finishing& finishing, PartResult& result) {
  if (work.native || !is_quicktime_extension(work.extension)) return ok();
  auto differences =
      mov::camera_boxes_differences(work.source, work.output, finishing.camera_xml, takes_source_file_type(work));
  if (!differences) return differences.failure();
  if (differences->empty()) {
    result.camera_data = true;
    return ok();
  }
  std::string joined;
  for (const auto& d : *differences) joined += (joined.empty() ? "" : ", ") + d;
  result.problem = fmt::format(texts::camera_metadata_differs, joined);
  return ok();
}

std::string drop_suffix(const media::Timecode& tc) { return tc.drop_frame ? std::string(texts::drop_word) : ""; }

// Frames 1, 2 and n of the part read against the source; the first that
// differs is the reason.
std::optional<std::string> read_back_frames(const Working& work, const media::Timecode& source_tc,
                                            const media::Timecode& part_tc) {
  double frames = std::round((work.cut_end - work.cut_start) * work.fps);
  std::int64_t n = std::isnan(frames) ? 0 : std::max<std::int64_t>(num::saturate_i64(frames), 1);
  for (std::int64_t k : {std::int64_t{0}, std::int64_t{1}, n - 1}) {
    if (k < 0 || k >= n) continue;
    double t = static_cast<double>(k) / work.fps;
    auto expected = media::counter_at(work.source, source_tc, work.cut_start + t);
    auto actual = media::counter_at(work.output, part_tc, t);
    auto part_text = media::format_tc(actual, part_tc.num_frames, part_tc.drop_frame);
    auto source_text = media::format_tc(expected, source_tc.num_frames, source_tc.drop_frame);
    if (expected == actual && part_text == source_text) continue;
    std::string detail;
    if (part_text == source_text)
      detail = fmt::format(texts::frame_count_detail, actual, part_tc.num_frames, drop_suffix(part_tc), expected,
                           source_tc.num_frames, drop_suffix(source_tc));
    return fmt::format(texts::frame_reads, k + 1, part_text, source_text, detail);
  }
  return std::nullopt;
}

std::optional<std::int64_t> header_counter(const json::Value& probe, std::uint32_t rate) {
  const auto& tc = field(field(field(probe, keys::format), keys::tags), "timecode");
  if (!tc.is_string()) return std::nullopt;
  auto parsed = media::parse_tc_string(tc.get<std::string>(), rate);
  if (!parsed) return std::nullopt;
  return parsed->counter;
}

// A natively cut MXF part's header timecode: the source's start moved on
// by the part's first frame, counted at the nominal rate (a 29.97 clip
// counts 30 per timecode second, one per frame).
std::optional<std::string> check_mxf_header(const Working& work, const json::Value& part_probe) {
  auto rate = static_cast<std::uint32_t>(std::clamp<std::int64_t>(num::round_i64(work.fps), 1, 4294967295));
  auto source = header_counter(work.probe, rate);
  auto part = header_counter(part_probe, rate);
  if (!source || !part) return std::nullopt;
  auto first = num::round_i64(work.cut_start * work.fps);
  auto nominal = std::max<std::int64_t>(num::round_i64(work.fps), 1);
  std::int64_t expected = *source + first * static_cast<std::int64_t>(rate) / nominal;
  if (*part == expected) return std::nullopt;
  return fmt::format(texts::mxf_header_starts, media::format_tc(*part, rate, false),
                     media::format_tc(expected, rate, false));
}

// Reads the timecode back; true when the part's container can't carry one
// and has none (MPEG-TS), which is then no finding.
bool check_timecode(const Working& work, const json::Value& part_probe, PartResult& result) {
  if (!work.clip.timecode) return false;
  std::optional<std::string> reason;
  // The part's timecode from the description already read (a timecode
  // track's counter is the one ffprobe read back from the written part).
  const double fps = work.clip.video ? work.clip.video->fps : 0.0;
  auto part_tc = media::timecode_info(work.output, stream_list(part_probe),
                                      field(field(part_probe, keys::format), keys::tags), fps);
  if (!part_tc) {
    if (is_transport_stream(part_probe)) return true;
    reason = std::string(texts::part_has_no_timecode);
  } else {
    reason = read_back_frames(work, *work.clip.timecode, *part_tc);
  }
  if (!reason && work.native) reason = check_mxf_header(work, part_probe);
  if (!reason) {
    result.timecode_checked = true;
  } else {
    result.problem = fmt::format(texts::timecode_wrong, *reason);
  }
  return false;
}

std::optional<std::int64_t> expected_track_length(const json::Value& stream, std::int64_t frames, double fps) {
  if (!is_text(field(stream, keys::codec_type), "audio")) return frames;
  const auto& rate = field(stream, "sample_rate");
  if (!rate.is_string()) return std::nullopt;
  auto hz = num::parse_f64(rate.get<std::string>());
  if (!hz) return std::nullopt;
  return num::round_i64(*hz * static_cast<double>(frames) / fps);
}

// A natively cut part's header must give every track the part's length.
void check_track_lengths(const Working& work, const json::Value& part_streams, PartResult& result) {
  if (!work.native) return;
  auto frames = num::round_i64((work.cut_end - work.cut_start) * work.fps);
  for (std::size_t j = 0; j < part_streams.size(); ++j) {
    const auto& ts = field(part_streams[j], "duration_ts");
    if (!ts.is_number_integer()) continue;
    if (ts.is_number_unsigned() && ts.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) continue;
    auto have = ts.get<std::int64_t>();
    auto want = expected_track_length(part_streams[j], frames, work.fps);
    if (!want || have == *want) continue;
    auto note = fmt::format(texts::track_length, j + 1, have, *want);
    result.problem = note;
    for (auto& c : result.checks) {
      if (c.index != j) continue;
      c.ok = false;
      c.note = note;
    }
  }
}

// The longest packet of each of the part's streams, seconds.
std::map<std::uint64_t, double> longest_packets(const PacketLists& lists) {
  std::map<std::uint64_t, double> longest;
  for (const auto& [index, list] : lists)
    for (const auto& p : list)
      if (std::isfinite(p.duration)) longest[index] = std::fmax(longest[index], p.duration);
  return longest;
}

// What a part says it lasts must not run past its cut: a movie or a
// track that says it lasts longer ends in a frozen picture or silence in
// software that trusts it. Each may end up to a picture later (a sound
// track up to one of its packets), and a tick of the movie's time later.
// A part that runs to its source's end may also say what the source says:
// a track the source declares longer than itself (a phone's last sound
// packet past its movie's end) lasts as much longer in the part, and the
// movie as long as its longest such track.
struct DeclaredEnds {
  double cut_end = 0;  // in the part's time
  double frame = 0;
  std::map<std::uint64_t, double> longest;  // by stream
  std::vector<std::string> kinds;           // by stream
  std::map<std::uint64_t, double> source_beyond;  // by stream: how far the source's track says it lasts past its end
  std::optional<std::string> finding;
  std::optional<std::uint64_t> track;  // the stream of the finding, if it is one

  double allowed(std::optional<std::uint64_t> stream) const {
    double allowed = frame;
    if (stream && *stream < kinds.size() && kinds[*stream] == "Audio" && longest.contains(*stream))
      allowed = longest.at(*stream);
    for (const auto& [index, beyond] : source_beyond)
      if (!stream || index == *stream) allowed = std::fmax(allowed, beyond);
    return allowed;
  }

  void judge(const std::string& who, std::optional<std::uint64_t> stream, std::optional<double> says) {
    constexpr double rounding = 0.001;
    if (!says || !(*says > cut_end + allowed(stream) + rounding)) return;
    finding = fmt::format(texts::lasts_past_cut, who, num::fixed(*says, 3), num::fixed(cut_end, 3));
    track = stream;
  }

  // The source's own `says` of stream j against its end, both in one measure.
  void source_says(std::uint64_t j, std::optional<double> says, std::optional<double> end) {
    if (!says || !end || !(*says > *end)) return;
    source_beyond[j] = std::fmax(source_beyond[j], *says - *end);
  }
};

std::string track_name(const std::string& kind, std::uint64_t stream) {
  return fmt::format(texts::track_named, kind, stream + 1);
}

// How far each of the source's tracks says it lasts past the source's
// end, as ffprobe reads it and as its QuickTime headers say: what a part
// that runs to that end may say as well.
Result<void> read_source_lengths(const Working& work, DeclaredEnds& ends) {
  if (!runs_to_the_end(work.cut_end, work.clip.duration)) return ok();
  for (std::size_t j = 0; j < work.streams.size(); ++j)
    ends.source_says(j, stream_end(work.streams[j]), work.cut_end + work.time_offset);
  if (work.native || !is_quicktime_extension(work.extension)) return ok();
  auto declared = mov::declared_lengths(work.source);
  if (!declared) return declared.failure();
  for (std::size_t j = 0; j < declared->tracks.size(); ++j) ends.source_says(j, declared->tracks[j], declared->movie);
  return ok();
}

Result<bool> check_declared_lengths(const Working& work, const json::Value& part_probe,
                                    const json::Value& part_streams, const std::map<std::uint64_t, double>& longest,
                                    const std::optional<double>& video_offset, PartResult& result) {
  DeclaredEnds ends;
  ends.cut_end = video_offset ? work.cut_end + work.time_offset - *video_offset : work.cut_end - work.cut_start;
  ends.frame = 1 / work.fps;
  ends.longest = longest;
  for (const auto& stream : part_streams) ends.kinds.push_back(stream_kind(stream));
  if (auto read = read_source_lengths(work, ends); !read) return read.failure();
  // A transport stream declares no length; ffprobe estimates one.
  if (!is_transport_stream(part_probe)) {
    const auto& format = field(part_probe, keys::format);
    const double start = number_text(field(format, keys::start_time)).value_or(0);
    if (auto duration = number_text(field(format, keys::duration)))
      ends.judge(std::string(texts::the_part), std::nullopt, start + *duration);
    for (std::size_t j = 0; j < part_streams.size(); ++j)
      ends.judge(track_name(ends.kinds[j], j), j, stream_end(part_streams[j]));
  }
  if (!work.native && is_quicktime_extension(work.extension)) {
    auto declared = mov::declared_lengths(work.output);
    if (!declared) return declared.failure();
    ends.judge(std::string(texts::the_part), std::nullopt, declared->movie);
    for (std::size_t j = 0; j < declared->tracks.size() && j < part_streams.size(); ++j)
      ends.judge(track_name(ends.kinds[j], j), j, declared->tracks[j]);
  }
  if (!ends.finding) return true;
  result.problem = ends.finding;
  for (auto& c : result.checks) {
    if (!ends.track || c.index != *ends.track) continue;
    c.ok = false;
    c.note = ends.finding;
  }
  return false;
}

// A natively cut part's content packages and frame index against the
// source's; true when they are the source's.
Result<bool> check_native(const Working& work, PartResult& result) {
  if (!work.native) return true;
  auto finding = check_native_part(work.source, work.output, native_frames(work));
  if (!finding) return finding.failure();
  if (!*finding) return true;
  result.problem = **finding;
  return false;
}

// GStreamer's census of the source and the part; true on a mismatch.
bool check_census(const SourceReading& reading, const avcheck::Census& counted, PartResult& result) {
  const auto& source = reading.census;
  if (!source) return false;
  if (counted && counted->video == source->video && counted->audio == source->audio) {
    result.readable = true;
    return false;
  }
  // A part GStreamer can't read at all counts as no tracks.
  auto part = counted.value_or(avcheck::TrackCounts{});
  result.readable = false;
  result.problem = fmt::format(texts::census_differs, part.video, source->video, part.audio, source->audio);
  return true;
}

}  // namespace

std::string stream_kind(const json::Value& stream) {
  const auto& type = field(stream, keys::codec_type);
  if (is_text(type, "video")) return "Video";
  if (is_text(type, "audio")) return "Audio";
  if (is_text(field(stream, "codec_tag_string"), "tmcd")) return "Timecode";
  return "Data";
}

bool part_is_good(const Working& work, const PartResult& result, bool track_mismatch, bool timecode_optional,
                  bool others_ok) {
  bool streams_ok = !result.checks.empty() &&
                    std::all_of(result.checks.begin(), result.checks.end(), [](const StreamCheck& c) { return c.ok; });
  bool camera_ok = work.native || !is_quicktime_extension(work.extension) || result.camera_data;
  bool timecode_ok = result.timecode_checked || !work.clip.timecode || timecode_optional;
  return streams_ok && !track_mismatch && camera_ok && timecode_ok && others_ok;
}

namespace {

// The source's packets around the cut, read as the part's will be.
SourceReading source_packets(const Working& work, bool by_hash) {
  SourceReading reading;
  reading.by_hash = by_hash;
  if (by_hash) {
    reading.hashed = hashed_packets(work.source, source_window(work));
  } else {
    reading.listed = listing(work.source, source_window(work), indexed_quicktime(work));
  }
  return reading;
}

}  // namespace

SourceReading read_source(const Working& work) {
  // The census follows the listing: both run beside the copy, and a third
  // child at once would take the tree's memory past 100 MiB.
  SourceReading reading = source_packets(work, is_transport_stream(work.probe));
  reading.census = avcheck::tracks(work.source);
  return reading;
}

Result<void> verify_part(const Working& work, const Finishing& finishing, PartResult& result) {
  const SourceReading reading = read_source(work);
  return verify_part(work, finishing, result, [&reading]() -> const SourceReading& { return reading; });
}

Result<void> verify_part(const Working& work, const Finishing& finishing, PartResult& result,
                         const SourceWait& source) {
  // Sent before the part is read: from here on, what is proved is the file
  // as it now lies on disk.
  emit(finishing.handle, finishing.id, keys::phase_verify, 0);
  // The part's packets are read while its description is, and then its
  // census: three children at once would take the tree past 100 MiB.
  Background<Result<Packets>> listed(
      [&work, &source] { return read_packets(work, is_transport_stream(work.probe), source); });
  auto part_probe = media::probe_json(work.output);
  if (!part_probe) return part_probe.failure();
  const avcheck::Census counted = avcheck::tracks(work.output);
  auto part_streams = stream_list(*part_probe);
  auto& packets = listed.take();
  // The part is read by what it is: a part whose format is not the
  // source's (a misnamed file) has both sides read again its way.
  if (const bool by_hash = is_transport_stream(*part_probe); by_hash != is_transport_stream(work.probe))
    packets = read_packets(work, by_hash, source);
  if (!packets) return packets.failure();
  const auto longest = longest_packets(packets->part);
  auto proved = check_streams(work, finishing, part_streams, *packets);
  if (!proved) return proved.failure();
  auto camera = compare_camera_boxes(work, finishing, result);
  if (!camera) return camera;
  result.checks = std::move(proved->checks);
  auto lengths_ok = check_declared_lengths(work, *part_probe, part_streams, longest, proved->video_offset, result);
  if (!lengths_ok) return lengths_ok.failure();
  bool timecode_optional = check_timecode(work, *part_probe, result);
  check_track_lengths(work, part_streams, result);
  bool mismatch = check_census(source(), counted, result);
  auto native_ok = check_native(work, result);
  if (!native_ok) return native_ok.failure();
  result.ok = part_is_good(work, result, mismatch, timecode_optional, *native_ok && *lengths_ok);
  return ok();
}

}  // namespace export_
