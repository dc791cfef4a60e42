#include "export/copy.h"

#include "base/files.h"
#include "base/num.h"
#include "base/text.h"
#include "export/cut_points.h"
#include "export/keys.h"
#include "export/state.h"
#include "export/streams.h"
#include "export/texts.h"
#include "tools/tools.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace export_ {

namespace {

constexpr double min_start = 0.000001;       // a cut start below this is the clip's start
constexpr double warm_up = 0.1;              // seconds of compressed sound read before the cut
constexpr double short_of_end = 0.0001;      // keeps the cut-end frame out of the part
constexpr double past_end = 1.0;             // lets the last frames of a clip through
constexpr std::string_view progress_key = "out_time_us=";
constexpr std::size_t progress_buffer = 8192;
// How far ahead the muxer may write before every stream has a packet
// waiting, in microseconds. Its default of 10 s makes a QuickTime part
// with a timecode track (one sample, then nothing) hold 10 s of pictures
// in memory: about 180 MiB at 150 Mb/s, close to a gigabyte for a camera's ProRes. The
// source is interleaved already, and the part's index says where each
// sample lies, so a short reach changes only the order of the chunks.
constexpr std::string_view quicktime_interleave_reach = "100000";
// Packets each input's reading thread may hold when the source is read
// twice (only then does ffmpeg give its inputs threads). Its default of 8
// large pictures per input, and the heap they leave behind, cost 6-9 MiB
// at 60 Mb/s; the copy is no slower with 4, and writes the same part.
constexpr std::string_view input_queue_packets = "4";
// What ffmpeg's MXF writer says when a sound packet reaches it first.
constexpr std::string_view mxf_picture_first = "Received non-video packet before header has been written";

std::string seconds_arg(double v) { return num::fixed(v, 6); }

std::string text_at(const json::Value& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool is_compressed_audio(const json::Value& stream) {
  if (text_at(stream, keys::codec_type) != "audio") return false;
  if (!stream.contains(keys::codec_name) || !stream[std::string(keys::codec_name)].is_string()) return true;
  return !text_at(stream, keys::codec_name).starts_with("pcm_");
}

bool is_transport_extension(std::string_view ext) { return text::iequals(ext, "mts") || text::iequals(ext, "m2ts"); }

// Output length: short of the cut-end keyframe, or past the clip's end
// when the part runs to it.
double output_length(const CopyPlan& plan) {
  const double length = plan.cut_end - plan.cut_start;
  return runs_to_the_end(plan.cut_end, plan.duration) ? length + past_end : length - short_of_end;
}

void add(std::vector<std::string>& args, std::initializer_list<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
}

// "1/600" gives 600, "1001/30000" gives 30000: the scale the stream's times
// are whole numbers of.
std::optional<std::uint64_t> time_base_scale(const json::Value& stream) {
  const std::string base = text_at(stream, keys::time_base);
  const auto slash = base.find('/');
  if (slash == std::string::npos) return std::nullopt;
  auto num = num::parse_u64(std::string_view(base).substr(0, slash));
  auto den = num::parse_u64(std::string_view(base).substr(slash + 1));
  if (!num || !den || *num == 0 || *den == 0) return std::nullopt;
  return den;
}

bool is_video(const json::Value& stream) { return text_at(stream, keys::codec_type) == "video"; }

// -t stops each stream by decode time: with B-frames the cut-end keyframe
// and the frames decoded after it would come along, behind a hole. A
// bitstream filter drops every video packet shown at or after the part's
// end. It sees the packets in the time base the muxer gives the part's
// track, while its `tb` stays the source's: QuickTime raises a scale below
// 10000 (a phone's 1/600) unless told the scale, and then `tb` would drop
// nearly every picture. With the scale set, the limit is given in it, in
// whole ticks; the other muxers keep the source's time base.
//
// A QuickTime part's media lasts until its last packet in decode order
// ends, as that packet's duration says. Where the part ends before the
// clip, the source shows its last picture until the cut's end (the next
// picture, perhaps after a gap of a variable rate): that packet lasts
// until there, from the part's first decode time, so readers see the track
// end with the cut. A track whose first picture comes after the part's
// start (STARTPTS) is shown from there: its media is as much shorter. The
// track's edit may run on past the cut (by the pictures' composition
// offsets), which the post-processing ends. A part that runs to the clip's
// end keeps each packet's duration but at least a frame at the effective
// rate: some demuxers give a phone's last sample a tick.
//
// Where the reader hands a picture's decode time after its presentation
// time, ffmpeg's writer would move it to another time: every decode time
// is moved back by that lead, as the source's own tables have them.
std::optional<std::string> picture_filters(const CopyPlan& plan, double t, std::optional<std::uint64_t> scale) {
  const bool to_the_end = runs_to_the_end(plan.cut_end, plan.duration);
  const auto ticks = [&](double seconds) {
    return num::saturate_i64(std::ceil(seconds * static_cast<double>(*scale)));
  };
  std::vector<std::string> filters;
  if (!to_the_end) {
    filters.push_back(scale ? fmt::format("noise=drop=gte(pts\\,{})", ticks(t))
                            : fmt::format("noise=drop=gte(pts*tb\\,{})", seconds_arg(t)));
  }
  if (scale) {
    const auto lead = plan.decode_lead > 0 ? ticks(plan.decode_lead) : 0;
    const auto moved = [&](std::string_view time) {
      return lead > 0 ? fmt::format("({}-{})", time, lead) : std::string(time);
    };
    const std::string decoded = moved("DTS");
    std::string duration;
    if (!to_the_end) {
      duration = fmt::format("max(1\\,{}-{}-if(gt(STARTPTS\\,0)\\,STARTPTS-{}\\,0))", ticks(t), decoded,
                             moved("STARTDTS"));
    } else if (plan.frame_rate > 0) {
      const auto frame = num::round_i64(static_cast<double>(*scale) / plan.frame_rate);
      if (frame > 0) duration = fmt::format("max(DURATION\\,{})", frame);
    }
    // Without its own times given, setts would give both of them the
    // decode time.
    if (!duration.empty() || lead > 0) {
      const std::string lasting = duration.empty() ? "" : ":duration=" + duration;
      filters.push_back(fmt::format("setts=pts=PTS:dts={}{}", decoded, lasting));
    }
  }
  if (filters.empty()) return std::nullopt;
  std::string chain;
  for (const auto& f : filters) chain += (chain.empty() ? "" : ",") + f;
  return chain;
}

// A sample that starts before the cut and lasts into it, as a camera's
// telemetry of a second a sample or a still of a phone's still-picture
// track does, would start the part's track inside it, behind an edit that
// ffmpeg's reader shows from the next sample on: every later sample would
// read a fraction of a sample early. It is carried to the part's start
// instead, where the source shows it too, and ends where it ends there:
// the muxer takes a track to last until its longest sample ends. Only
// streams of whole samples qualify, where a seek leaves one sample before
// the cut: data tracks (but timecode, whose part is moved to its start
// from that time), and video after the first whose codec codes every
// picture alone.
//
// Such a sample lasts at least a tick of its track: the demuxer gives a
// sample no length where its edit shows it for a tick (a phone's marker of
// the still picture's time), and the muxer would then write it as lasting
// nothing, outside every edit, for players to skip.
constexpr std::string_view carried_to_start =
    "setts=pts=max(PTS\\,0):dts=max(DTS\\,0):duration=max(DURATION+min(PTS\\,0)\\,1)";

// A data sample that ends at or before the part's start is none of the
// part's: the reader's seek, made to the first picture's decode time,
// hands along the samples of the pictures decoded before it, and carried
// to the part's start such a sample would stand for its first picture (a
// camera's per-frame data, where readers take the clip's timecode from the
// first sample). Samples without a length (a marker, a run of samples at
// one time) stay, and so does a track the source ends before the part
// starts: the copy would write none of it.
constexpr std::string_view ended_before_the_start = "noise=drop=lte(pts+duration\\,0)*gt(duration\\,0)";

bool lasts_into_the_part(const CopyPlan& plan, const json::Value& stream) {
  constexpr double tick = 0.000001;
  const auto end = stream_end(stream);
  return end && *end - plan.time_offset > plan.cut_start + tick;
}

bool codes_pictures_alone(const json::Value& stream) {
  static constexpr std::string_view intra_codecs[] = {"mjpeg", "png", "jpeg2000", "prores", "dnxhd", "tiff", "bmp"};
  const auto codec = text_at(stream, keys::codec_name);
  return std::find(std::begin(intra_codecs), std::end(intra_codecs), codec) != std::end(intra_codecs);
}

// Where a video stream after the first ends before the part does (a
// motion photo's still of half a second), in seconds of the part: its
// last picture lasts until there, not until the cut's end.
std::optional<double> ends_before_the_part(const CopyPlan& plan, const json::Value& stream, double t) {
  const auto end = stream_end(stream);
  if (!end) return std::nullopt;
  const double own = *end - plan.time_offset - plan.cut_start;
  return own > 0 && own < t ? std::optional(own) : std::nullopt;
}

void add_stream_chains(std::vector<std::string>& args, const CopyPlan& plan, double t,
                       std::optional<std::uint64_t> scale, const std::optional<std::string>& picture_chain) {
  if (!plan.streams.is_array()) return;
  std::size_t data = 0, video = 0;
  for (const auto& stream : plan.streams) {
    const auto type = text_at(stream, keys::codec_type);
    if (type == "data") {
      if (text_at(stream, keys::codec_tag_string) != "tmcd") {
        const std::string chain = lasts_into_the_part(plan, stream)
                                      ? fmt::format("{},{}", ended_before_the_start, carried_to_start)
                                      : std::string(carried_to_start);
        add(args, {fmt::format("-bsf:d:{}", data), chain});
      }
      ++data;
    } else if (type == "video") {
      // Given per stream, a chain replaces the one for every picture.
      const auto own_end = video > 0 && scale ? ends_before_the_part(plan, stream, t) : std::nullopt;
      const bool carried = video > 0 && codes_pictures_alone(stream);
      if (own_end || carried) {
        std::vector<std::string> chain;
        if (auto pictures = own_end ? picture_filters(plan, *own_end, scale) : picture_chain) chain.push_back(*pictures);
        if (carried) chain.emplace_back(carried_to_start);
        add(args, {fmt::format("-bsf:v:{}", video), fmt::format("{}", fmt::join(chain, ","))});
      }
      ++video;
    }
  }
}

}  // namespace

std::vector<std::size_t> compressed_audio_streams(const json::Value& streams) {
  std::vector<std::size_t> found;
  if (!streams.is_array()) return found;
  for (std::size_t i = 0; i < streams.size(); ++i)
    if (is_compressed_audio(streams[i])) found.push_back(i);
  return found;
}

bool is_quicktime_extension(std::string_view ext) {
  return text::iequals(ext, "mov") || text::iequals(ext, "mp4") || text::iequals(ext, "m4v");
}

bool needs_quicktime_muxer(std::string_view ext, const json::Value& streams) {
  if (!text::iequals(ext, "mp4") && !text::iequals(ext, "m4v")) return false;
  if (!streams.is_array()) return false;
  return std::any_of(streams.begin(), streams.end(), [](const json::Value& s) {
    auto type = text_at(s, keys::codec_type);
    if (type == "audio") return text_at(s, keys::codec_name).starts_with("pcm_");
    return type != "video" && type != "subtitle";
  });
}

bool written_as_quicktime(std::string_view ext, const json::Value& streams) {
  return text::iequals(ext, "mov") || needs_quicktime_muxer(ext, streams);
}

std::optional<std::uint64_t> video_time_scale(const json::Value& streams) {
  // Above this the mov muxer's 32-bit time scale would not hold it.
  constexpr std::uint64_t largest = 0x7fffffff;
  if (!streams.is_array()) return std::nullopt;
  std::uint64_t common = 1;
  bool any = false;
  for (const auto& stream : streams) {
    if (!is_video(stream)) continue;
    auto scale = time_base_scale(stream);
    if (!scale) return std::nullopt;
    common = std::lcm(common, *scale);
    if (common > largest) return std::nullopt;
    any = true;
  }
  return any ? std::optional(common) : std::nullopt;
}

bool has_192_byte_packets(const std::string& path, std::string_view ext) {
  if (!is_transport_extension(ext)) return false;
  auto file = files::open_for_reading(path);
  if (!file) return false;
  // Three sync bytes in a row 192 bytes apart, after the 4-byte prefix.
  std::uint8_t head[4 + 2 * 192 + 1];
  const bool read = static_cast<bool>(files::read_exact_at(file->fd, 0, head, {}));
  constexpr std::uint8_t sync = 0x47;
  return read && head[4] == sync && head[4 + 192] == sync && head[4 + 2 * 192] == sync;
}

std::vector<std::string> ffmpeg_args(const CopyPlan& plan) {
  const double s = plan.cut_start;
  const auto compressed = compressed_audio_streams(plan.streams);
  const bool second_input = s > min_start && !compressed.empty();
  const double p = std::max(s - warm_up, 0.0);
  const double t = output_length(plan);

  std::vector<std::string> args = {"-nostdin", "-v", "error", "-progress", "pipe:1"};
  if (s > min_start) add(args, {"-ss", seconds_arg(s)});
  if (second_input) add(args, {"-thread_queue_size", std::string(input_queue_packets)});
  add(args, {"-i", plan.source});
  if (second_input) {
    if (p > 0) add(args, {"-ss", seconds_arg(p)});
    add(args, {"-thread_queue_size", std::string(input_queue_packets), "-itsoffset", seconds_arg(-(s - p)), "-i",
               plan.source});
  }
  add(args, {"-t", seconds_arg(t)});
  if (second_input) {
    const std::size_t n = plan.streams.is_array() ? plan.streams.size() : 0;
    for (std::size_t i = 0; i < n; ++i) {
      const bool warm = std::find(compressed.begin(), compressed.end(), i) != compressed.end();
      add(args, {"-map", fmt::format("{}:{}", warm ? 1 : 0, i)});
    }
  } else {
    add(args, {"-map", "0"});
  }
  add(args, {"-copy_unknown", "-c", "copy", "-map_metadata", "0"});
  const bool quicktime = is_quicktime_extension(plan.extension);
  const auto scale = quicktime ? video_time_scale(plan.streams) : std::nullopt;
  if (scale) add(args, {"-video_track_timescale", std::to_string(*scale)});
  const auto filters = picture_filters(plan, t, scale);
  if (filters) add(args, {"-bsf:v", *filters});
  if (quicktime) add_stream_chains(args, plan, t, scale, filters);
  if (quicktime) add(args, {"-max_interleave_delta", std::string(quicktime_interleave_reach)});
  if (needs_quicktime_muxer(plan.extension, plan.streams)) {
    add(args, {"-f", "mov"});
    if (plan.brand) add(args, {"-brand", *plan.brand});
  }
  if (plan.packets_192) add(args, {"-mpegts_m2ts_mode", "1"});
  if (plan.timecode && !is_quicktime_extension(plan.extension) && !plan.timecode_from_tmcd)
    add(args, {"-timecode", *plan.timecode});
  // The output is the empty file reserved for this part.
  add(args, {"-y", plan.output});
  return args;
}

std::optional<double> progress_fraction(std::string_view line, double length) {
  if (line.size() < 12 || !line.starts_with(progress_key)) return std::nullopt;
  auto us = num::parse_f64(text::trim(line.substr(progress_key.size())));
  if (!us) return std::nullopt;
  const double fraction = *us / 1000000.0 / std::max(length, 0.001);
  return std::clamp(fraction, 0.0, 1.0);
}

namespace {

std::string read_all(int fd) {
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

// Reads ffmpeg's progress output to its end, line by line.
void read_progress(int fd, double length, const app::Handle& handle, std::string_view id) {
  std::string pending;
  char buf[progress_buffer];
  const auto line_done = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto f = progress_fraction(line, length)) emit(handle, id, keys::phase_copy, *f);
  };
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n', start)) {
      line_done(std::string_view(pending).substr(start, lf - start));
      start = lf + 1;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) line_done(pending);
}

// Waits until the child has ended without reaping it: its id stays ours
// until the reap, so a cancel that still finds it signals no stranger.
Result<void> wait_unreaped(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) return ok();
    if (errno != EINTR) return fail(files::system_text(errno));
  }
}

void clear_running() {
  std::lock_guard<std::mutex> hold(RUNNING.lock);
  RUNNING.pid.reset();
}

bool exited_zero(const std::optional<int>& status) { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0; }

// The failure of an ffmpeg that did not succeed: its last error lines, or,
// when it wrote none (killed, or ended by a signal it handles), how it
// ended. A failed part never goes without a reason.
std::string copy_failure(const std::string& error_bytes, const std::optional<int>& status) {
  // ffmpeg's MXF writer needs a picture before any sound to write its
  // header; a clip whose sound comes first can't be written by it at all.
  if (error_bytes.find(mxf_picture_first) != std::string::npos) return std::string(texts::mxf_sound_first);
  // ffmpeg 5.1 ends its messages with an empty line, which would hide the
  // useful one.
  std::string tail = text::is_valid_utf8(error_bytes) ? tools::error_tail(error_bytes, true) : std::string();
  if (!text::trim(tail).empty()) return tail;
  if (status && WIFSIGNALED(*status)) {
    const char* name = ::sigdescr_np(WTERMSIG(*status));
    return fmt::format(fmt::runtime(texts::ffmpeg_ended_by_signal), WTERMSIG(*status), name ? name : "?");
  }
  return fmt::format(fmt::runtime(texts::ffmpeg_failed_silently), status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1);
}

// spawn words its failure for any tool; the copy's text names ffmpeg.
std::string start_failure(const std::string& ffmpeg, const std::string& spawn_text) {
  const std::string lead = fmt::format(fmt::runtime(tools::texts::could_not_start), text::utf8_lossy(ffmpeg), "");
  std::string reason = spawn_text.starts_with(lead) ? spawn_text.substr(lead.size()) : spawn_text;
  return fmt::format(fmt::runtime(texts::could_not_start_ffmpeg), reason);
}

}  // namespace

Result<void> run_ffmpeg_with(const std::string& ffmpeg, double length, const app::Handle& handle,
                             std::string_view id, const std::vector<std::string>& args) {
  auto child = tools::spawn(ffmpeg, args, tools::large_packets_environment);
  if (!child) return fail(start_failure(ffmpeg, child.error()));
  {
    std::lock_guard<std::mutex> hold(RUNNING.lock);
    RUNNING.pid = static_cast<std::uint32_t>(child->pid);
  }
  // A cancel that came while ffmpeg was starting found no process to end.
  if (CANCEL.load()) terminate_running();

  std::string error_bytes;
  std::thread drain;
  try {
    drain = std::thread([&error_bytes, fd = child->stderr_fd] { error_bytes = read_all(fd); });
  } catch (const std::system_error& e) {
    ::kill(child->pid, SIGKILL);
    files::close_fd(child->stdout_fd);
    files::close_fd(child->stderr_fd);
    (void)wait_unreaped(child->pid);
    clear_running();
    (void)tools::wait_status(child->pid);
    return fail(fmt::format(fmt::runtime(texts::could_not_start_drain), e.what()));
  }
  read_progress(child->stdout_fd, length, handle, id);
  files::close_fd(child->stdout_fd);
  drain.join();
  files::close_fd(child->stderr_fd);

  auto waited = wait_unreaped(child->pid);
  clear_running();
  if (!waited) return waited;
  const auto status = tools::wait_status(child->pid);
  if (CANCEL.load()) return fail(std::string(texts::cancelled));
  if (exited_zero(status)) return ok();
  return fail(copy_failure(error_bytes, status));
}

Result<void> run_ffmpeg(double length, const app::Handle& handle, std::string_view id,
                        const std::vector<std::string>& args) {
  auto ffmpeg = tools::locate(tools::ffmpeg_name);
  if (!ffmpeg) return fail(std::string(tools::texts::missing_ffmpeg));
  return run_ffmpeg_with(*ffmpeg, length, handle, id, args);
}

}  // namespace export_
