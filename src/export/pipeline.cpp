#include "export/pipeline.h"
#include "export/postprocess.h"
#include "export/verify.h"

#include "base/num.h"
#include "base/paths.h"
#include "base/text.h"
#include "export/background.h"
#include "export/copy.h"
#include "export/cut_points.h"
#include "export/keys.h"
#include "export/naming.h"
#include "export/state.h"
#include "export/streams.h"
#include "export/texts.h"
#include "media/probe.h"
#include "media/timecode.h"
#include "mov/box.h"
#include "mov/samples.h"
#include "mxf/cut.h"
#include "mxf/layout.h"
#include "tools/tools.h"

#include <fmt/format.h>

#include <cmath>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace export_ {

namespace {

constexpr double default_fps = 25.0;

std::optional<std::size_t> first_video(const json::Value& streams) {
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const auto& type = field(streams[i], keys::codec_type);
    if (type.is_string() && type.get<std::string>() == "video") return i;
  }
  return std::nullopt;
}

// ffprobe's "start_time" of the file: the time its first frame carries.
double file_start_time(const json::Value& probe) {
  const auto& start = field(field(probe, keys::format), keys::start_time);
  if (!start.is_string()) return 0;
  auto v = num::parse_f64(start.get<std::string>());
  return v && std::isfinite(*v) ? *v : 0;
}

double video_fps(const media::ClipInfo& clip) { return clip.video ? clip.video->fps : 0.0; }

std::string timecode_text_at(const Working& w, double t) {
  const auto& tc = *w.clip.timecode;
  return media::format_tc(media::counter_at(w.source, tc, t), tc.num_frames, tc.drop_frame);
}

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                      static_cast<long long>(st.st_size),
                      static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// The proof reads the source at several moments, some while the part is
// written; they all read the one original only if its path still names
// that file, unchanged, once the proof is done.
bool source_unchanged(const Working& w) {
  return w.source_identity && identity_of(w.source) == w.source_identity;
}

bool is_mxf(const std::string& extension) { return extension.size() == 3 && text::iequals(extension, "mxf"); }

bool mxf_supported(const std::string& source) { return static_cast<bool>(mxf::supported(source)); }

// Steps 2 to 4: the source's description, its probe and its video stream.
// One ffprobe description serves both: the export needs no keyframe scan.
Result<void> describe_source(Working& w) {
  auto probe = media::probe_json(w.source);
  if (!probe) return probe.failure();
  w.probe = std::move(*probe);
  w.clip = media::clip_from(w.source, w.probe, false);
  const auto& streams = field(w.probe, keys::streams);
  w.streams = streams.is_array() ? streams : json::Value::array();
  auto video = first_video(w.streams);
  if (!video) return fail(std::string(texts::no_video_track));
  w.video_index = *video;
  w.time_offset = file_start_time(w.probe);
  return ok();
}

// MPEG-1/2 video starts only where a sequence header opens a keyframe.
// A transport stream's positions address its own packets, not the
// payload; broadcast streams repeat the header at every keyframe anyway.
StartCheck start_check(const Working& w) {
  const auto& codec = field(w.streams[w.video_index], keys::codec_name);
  const bool mpeg_video = codec == "mpeg2video" || codec == "mpeg1video";
  if (!mpeg_video || field(field(w.probe, keys::format), keys::format_name) == keys::transport_stream_format)
    return nullptr;
  return [source = w.source](const Packet& p) { return opens_a_sequence(source, p); };
}

// How far ffmpeg reads the source's pictures from where the file's own
// index (its sample tables through its edit list) shows them: ffmpeg
// reads some clips whose edit starts before their first keyframe so, and
// every part's pictures would come out of step with its sound, which it
// reads where the index has it. An edit that starts inside a picture is
// read from the next picture on, as far off as that picture starts after
// the edit; beyond that (and a millisecond of rounding), the reading is
// another. Pictures hidden before the edit count too: the pictures read
// before a cut may all be.
std::optional<double> pictures_moved(const Working& w, const std::vector<Packet>& read) {
  constexpr double rounding = 0.001;
  if (!is_quicktime_extension(w.extension)) return std::nullopt;
  auto moov = mov::read_moov(w.source);
  if (!moov) return std::nullopt;
  std::set<std::uint64_t> places;
  for (const auto& p : read) places.insert(p.pos);
  const auto times = mov::shown_times(moov->children, places);
  std::optional<double> moved;
  for (const auto& p : read) {
    const auto shown = times.at.find(p.pos);
    if (shown == times.at.end() || !std::isfinite(p.pts)) continue;
    const double off = p.pts - shown->second;
    if (!moved || std::fabs(off) > std::fabs(*moved)) moved = off;
  }
  if (!moved || std::fabs(*moved) <= times.inside_first_picture + rounding) return std::nullopt;
  return moved;
}

// A picture track after the first that shows nothing from the cut's start
// on (a motion photo's still of half a second): a stream copy carries its
// last picture into the part, where the clip shows none, and a part
// without the track is not the clip's. The track's number (from 1) and
// where it ends, or nothing.
std::optional<std::pair<std::size_t, double>> pictures_over_before(const Working& w) {
  constexpr double slack = 0.0001;
  for (std::size_t i = 0; i < w.streams.size(); ++i) {
    if (i == w.video_index || field(w.streams[i], keys::codec_type) != "video") continue;
    const auto end = stream_end(w.streams[i]);
    if (end && *end - w.time_offset <= w.cut_start + slack) return std::pair{i + 1, *end - w.time_offset};
  }
  return std::nullopt;
}

// Step 6: the real cut, by the clean range of a camera MXF clip or by
// the keyframes around the requested range.
Result<void> choose_cut(Working& w) {
  const double fps = video_fps(w.clip);
  if (is_mxf(w.extension) && fps > 0 && mxf_supported(w.source)) {
    auto [first, end] = frames_for(w.requested_start, w.requested_end, fps);
    auto clean = mxf::clean_range(w.source, first, end);
    if (!clean) return clean.failure();
    w.clean_frames = *clean;
    w.cut_start = static_cast<double>(clean->first) / fps;
    w.cut_end = std::fmin(static_cast<double>(clean->second) / fps, w.clip.duration);
    return ok();
  }
  auto ffprobe = tools::locate(tools::ffprobe_name);
  if (!ffprobe) return fail(std::string(tools::texts::missing_ffprobe));
  auto cut = keyframe_cut_points(*ffprobe, w.source, w.video_index, w.requested_start, w.requested_end,
                                 w.clip.duration, w.time_offset, start_check(w), w.seekable);
  if (!cut) return cut.failure();
  if (auto moved = pictures_moved(w, cut->read)) {
    return fail(fmt::format(texts::pictures_read_elsewhere, num::fixed(std::fabs(*moved), 3),
                            *moved < 0 ? texts::earlier : texts::later));
  }
  w.cut_start = cut->start;
  w.cut_end = cut->end;
  if (auto over = pictures_over_before(w)) {
    return fail(fmt::format(texts::pictures_over_before_cut, over->first, num::fixed(over->second, 3),
                            num::fixed(w.cut_start, 3)));
  }
  return ok();
}

std::string automatic_base(const Working& w) {
  const std::string stem = source_stem(w.source);
  if (!w.clip.timecode) return base_from_seconds(stem, w.cut_start);
  return base_from_timecode(stem, timecode_text_at(w, w.cut_start));
}

// Steps 8 to 12: folder, name, reservation, the path being written, and
// the guard against writing over the source.
Result<void> reserve_part_file(Working& w, const PartJob& part, const std::string& out_dir) {
  if (auto made = make_folder(out_dir); !made) return made;
  auto wanted = wanted_base(part.name);
  auto reserved = reserve_output(out_dir, wanted ? *wanted : automatic_base(w), w.extension);
  if (!reserved) return reserved.failure();
  w.output = std::move(*reserved);
  set_current_output(w.output);
  if (same_file(w.output, w.source)) return fail(std::string(texts::would_replace_original));
  return ok();
}

CopyPlan copy_plan(const Working& w) {
  CopyPlan plan;
  plan.source = w.source;
  plan.output = w.output;
  plan.time_offset = w.time_offset;
  plan.cut_start = w.cut_start;
  plan.cut_end = w.cut_end;
  plan.duration = w.clip.duration;
  plan.frame_rate = w.fps;
  plan.streams = w.streams;
  plan.extension = w.extension;
  if (w.clip.timecode) {
    plan.timecode = timecode_text_at(w, w.cut_start);
    plan.timecode_from_tmcd = w.clip.timecode->tmcd_stream.has_value();
  }
  plan.brand = format_tag(w.probe, keys::major_brand);
  plan.packets_192 = has_192_byte_packets(w.source, w.extension);
  // An index that can't be read leaves the copy as it was; the restore
  // that reads it again says why.
  if (is_quicktime_extension(w.extension)) {
    if (auto lead = mov::picture_decode_lead(w.source)) plan.decode_lead = *lead;
  }
  return plan;
}

// Step 14 on the native route. A range that came from the clean-range
// search goes to the cutter as it is: a round trip through seconds could
// end it a frame short of the clean end.
Result<void> cut_natively(const app::Handle& handle, const PartJob& part, const Working& w) {
  const mxf::FrameRange frames = native_frames(w);
  auto progress = [&](double f) { emit(handle, part.id, keys::phase_copy, f); };
  auto cancel = [] { return CANCEL.load(); };
  auto cut = mxf::cut(w.source, w.output, frames.first, frames.second, progress, cancel);
  if (!cut) return cut.failure();
  return ok();
}

// Removes the file reserved for the part, and nothing else.
void remove_reserved(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace

mxf::FrameRange native_frames(const Working& w) {
  if (w.clean_frames) return *w.clean_frames;
  return {num::round_u64(w.cut_start * w.fps), num::round_u64(w.cut_end * w.fps)};
}

Result<Working> prepare_part(const app::Handle& handle, const PartJob& part, const std::string& out_dir,
                             PartResult& result, double handles) {
  emit(handle, part.id, keys::phase_prepare, 0);
  if (has_nul(part.source) || has_nul(part.name) || has_nul(out_dir)) return fail(std::string(texts::nul_in_path));
  Working w;
  w.source = paths::absolute_path(part.source);
  w.source_identity = identity_of(w.source);
  if (auto described = describe_source(w); !described) return described.failure();
  std::tie(w.requested_start, w.requested_end) =
      requested_range(part.in_point, part.out_point, handles, w.clip.duration);
  w.extension = extension_text(w.source);
  if (is_mxf(w.extension)) {
    auto indexed = mxf::has_index_table(w.source);
    w.seekable = !indexed || *indexed;
  }
  if (auto cut = choose_cut(w); !cut) return cut.failure();
  w.length = w.cut_end - w.cut_start;
  result.cut_start = w.cut_start;
  result.cut_end = w.cut_end;

  if (auto reserved = reserve_part_file(w, part, paths::absolute_path(out_dir)); !reserved) {
    remove_reserved(w.output);
    return reserved.failure();
  }
  const double fps = video_fps(w.clip);
  w.fps = fps > 0 ? fps : default_fps;
  w.native = is_mxf(w.extension) && mxf_supported(w.source);
  w.ffmpeg_args = ffmpeg_args(copy_plan(w));
  return w;
}

Result<void> write_natively(const app::Handle& handle, const PartJob& part, const Working& w) {
  auto cut = cut_natively(handle, part, w);
  if (!cut) remove_reserved(w.output);
  return cut;
}

Result<void> copy_by_ffmpeg(const app::Handle& handle, const PartJob& part, const Working& w) {
  auto copied = run_ffmpeg(w.length, handle, part.id, w.ffmpeg_args);
  if (!copied) remove_reserved(w.output);
  return copied;
}

Result<Working> write_part(const app::Handle& handle, const PartJob& part, const std::string& out_dir,
                           PartResult& result, double handles) {
  auto w = prepare_part(handle, part, out_dir, result, handles);
  if (!w) return w;
  // The camera XML of a Panasonic clip is rewritten for the part between
  // a native cut and the copy (see export_part_inner).
  auto written = w->native ? write_natively(handle, part, *w) : copy_by_ffmpeg(handle, part, *w);
  if (!written) return written.failure();
  return w;
}

Result<void> export_part_inner(const app::Handle& handle, const PartJob& part, const std::string& out_dir,
                               PartResult& result, double handles) {
  auto w = prepare_part(handle, part, out_dir, result, handles);
  if (!w) return w.failure();
  // What the proof reads of the source alone is read while the part is
  // written.
  const Working& work = *w;
  Background<SourceReading> source([&work] { return read_source(work); });
  if (w->native) {
    if (auto cut = write_natively(handle, part, *w); !cut) return cut;
  }
  Finishing finishing{handle, part.id, std::nullopt, false};
  if (auto xml = prepare_camera_xml(*w, finishing, result); !xml) return xml;
  if (!w->native) {
    if (auto copied = copy_by_ffmpeg(handle, part, *w); !copied) return copied;
  }
  if (auto done = finish_written_part(*w, finishing, result); !done) return done;
  const SourceWait source_read = [&source]() -> const SourceReading& { return source.take(); };
  if (auto verified = verify_part(*w, finishing, result, source_read); !verified) return verified;
  if (!source_unchanged(*w)) return fail(std::string(texts::source_changed));
  // The last judgement is in: only now is the part done.
  emit(handle, part.id, keys::phase_done, 1);
  return ok();
}

}  // namespace export_
