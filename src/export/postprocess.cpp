#include "export/postprocess.h"

#include "base/text.h"
#include "export/copy.h"
#include "export/keys.h"
#include "export/panasonic.h"
#include "export/streams.h"
#include "export/texts.h"
#include "media/timecode.h"
#include "mov/tmcd.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace export_ {

namespace {

constexpr std::string_view panasonic_tag = "com.panasonic.Semi-Pro.metadata.xml";

std::optional<std::string> panasonic_xml(const json::Value& probe) {
  auto format = probe.find(keys::format);
  if (format == probe.end() || !format->is_object()) return std::nullopt;
  auto tags = format->find(keys::tags);
  if (tags == format->end() || !tags->is_object()) return std::nullopt;
  auto xml = tags->find(panasonic_tag);
  if (xml == tags->end() || !xml->is_string()) return std::nullopt;
  return xml->get<std::string>();
}

void record_output(const Working& work, PartResult& result) {
  result.output = text::utf8_lossy(work.output);
  result.bytes = file_size(work.output);
}

bool starts_with_tmcd(const std::string& change) { return change.size() >= 4 && change.compare(0, 4, "tmcd") == 0; }

// Where each stream of the part must stop, in the part's time, by stream
// (the part's tracks are the source's streams in order): at the cut's
// end, a picture earlier where the source stops showing it.
std::vector<std::optional<double>> track_ends(const Working& work) {
  std::vector<std::optional<double>> ends;
  for (const auto& stream : work.streams) {
    double end = work.cut_end - work.cut_start;
    if (field(stream, keys::codec_type) == "video") {
      if (auto shown = stream_end(stream)) end = std::fmin(end, *shown - work.time_offset - work.cut_start);
    }
    ends.push_back(end);
  }
  return ends;
}

// The source's data tracks whose first sample comes at or after the cut's
// end: the copy stops before it, and writes no track for them (a Live
// Photo's marker of the still picture's time, in a part before it). The
// restore puts them back empty; the proof finds no sample of them in the
// cut either.
mov::EmptyTracks data_past_the_cut(const Working& work) {
  constexpr double before_the_end = 0.0001;  // the copy's stop short of the cut's end
  mov::EmptyTracks past;
  for (std::size_t i = 0; i < work.streams.size(); ++i) {
    if (field(work.streams[i], keys::codec_type) != "data") continue;
    const auto start = number_text(field(work.streams[i], keys::start_time));
    if (start && *start - work.time_offset >= work.cut_end - before_the_end) past.push_back(i);
  }
  return past;
}

Result<void> restore_quicktime_part(const Working& work, Finishing& finishing, PartResult& result) {
  auto changes = mov::restore_camera_boxes(work.source, work.output, finishing.camera_xml, work.cut_end - work.cut_start,
                                           data_past_the_cut(work), takes_source_file_type(work));
  if (!changes) return fail(fmt::format(texts::camera_metadata_not_kept, changes.error()));
  result.timecode_fixed = std::any_of(changes->begin(), changes->end(), starts_with_tmcd);
  // Samples past a source's edit are copied, as pictures shown before them
  // may be decoded from them, and are hidden in the part as in the source;
  // a last picture the copy holds past the cut is ended there, and so is
  // every other track: a camera's data sample may span the whole clip.
  // This comes after the restore, which ends the sound with the picture as
  // the copy wrote it: sound the source plays past its last picture stays
  // up to the cut's end.
  auto ended = mov::end_tracks_at(work.output, track_ends(work));
  if (!ended) return fail(fmt::format(texts::picture_end_not_set, ended.error()));
  result.bytes = file_size(work.output);
  if (!work.clip.timecode || !work.clip.timecode->tmcd_stream) return ok();
  auto rebased = mov::rebase_single_tmcd(work.output);
  if (!rebased) return fail(fmt::format(texts::timecode_not_set, rebased.error()));
  finishing.rebased_timecode = rebased->has_value();
  return ok();
}

void set_timecode_texts(const Working& work, PartResult& result) {
  if (!work.clip.timecode) return;
  const auto& tc = *work.clip.timecode;
  result.start_tc = timecode_text(work.source, tc, work.cut_start);
  double frame = work.clip.video ? 1 / std::max(work.clip.video->fps, 1.0) : 0.04;
  result.end_tc = timecode_text(work.source, tc, std::max(work.cut_end - frame, work.cut_start));
}

}  // namespace

bool takes_source_file_type(const Working& work) {
  return !work.native && written_as_quicktime(work.extension, work.streams) &&
         format_tag(work.probe, keys::major_brand).has_value();
}

std::uint64_t file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::string timecode_text(const std::string& path, const media::Timecode& tc, double t) {
  return media::format_tc(media::counter_at(path, tc, t), tc.num_frames, tc.drop_frame);
}

Result<void> prepare_camera_xml(const Working& work, Finishing& finishing, PartResult& result) {
  if (work.native) record_output(work, result);
  auto xml = panasonic_xml(work.probe);
  if (!xml) return ok();
  std::optional<std::string> start;
  if (work.clip.timecode) start = timecode_text(work.source, *work.clip.timecode, work.cut_start);
  auto rewritten = panasonic_xml_for_part(work.cut_end - work.cut_start, *xml, start);
  if (!rewritten) {
    // The copy never ran: its reserved, empty file goes with the failure.
    if (!work.native) ::unlink(work.output.c_str());
    return fail(std::string(texts::panasonic_unknown_layout));
  }
  finishing.camera_xml = mov::CameraXmlSwap{*xml, *rewritten};
  return ok();
}

Result<void> finish_written_part(const Working& work, Finishing& finishing, PartResult& result) {
  record_output(work, result);
  if (!work.native && is_quicktime_extension(work.extension)) {
    auto restored = restore_quicktime_part(work, finishing, result);
    if (!restored) return restored;
  }
  set_timecode_texts(work, result);
  return ok();
}

}  // namespace export_
