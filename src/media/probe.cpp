/*
 * Builds a clip's record from the JSON that ffprobe prints. probe_json runs the tool and parses
 * its output, describe fills in what the JSON alone tells, and clip_from adds what needs the
 * file's path: timecode, sidecar camera fields and the keyframe scan. timecode_at makes its own
 * ffprobe run and uses the same stream and tag helpers. Missing members fall back to empty values
 * or defaults, so the readers need no error path.
 */
#include "media/probe.h"

#include "base/paths.h"
#include "base/text.h"
#include "media/camera_xml.h"
#include "media/keyframes.h"
#include "media/keys.h"
#include "media/paths.h"
#include "media/reading.h"
#include "media/texts.h"
#include "media/timecode.h"
#include "media/video.h"
#include "tools/tools.h"

#include <fmt/format.h>

namespace media {

namespace {

// Static, because format_of hands out a reference to it that must outlive the call.
const json::Value& empty_object() {
  static const json::Value v = json::Value::object();
  return v;
}

const json::Value& empty_array() {
  static const json::Value v = json::Value::array();
  return v;
}

// The result points into the description when the member is there, so the description must outlive
// it.
const json::Value& format_of(const json::Value& description) {
  const auto* f = member(description, keys::format);
  return f && f->is_object() ? *f : empty_object();
}

// The format's tags, or null.
json::Value tags_of(const json::Value& format) {
  const auto* t = member(format, keys::tags);
  return t && t->is_object() ? *t : json::Value(nullptr);
}

const json::Value& streams_of(const json::Value& description) {
  const auto* s = member(description, keys::streams);
  return s && s->is_array() ? *s : empty_array();
}

AudioInfo read_audio_info(const json::Value& s) {
  AudioInfo a;
  a.codec_name = text_at(s, keys::codec_name).value_or("");
  a.codec = codec_label(s);
  const auto channels = integer_at(s, keys::channels);
  a.channels = channels && *channels >= 0 ? static_cast<std::uint64_t>(*channels) : 0;
  a.sample_rate = unsigned_at(s, keys::sample_rate).value_or(0);
  a.bits = unsigned_at(s, keys::bits_per_raw_sample);
  // The two bit depths come in different JSON types: the raw one is parsed from text, this one is
  // a number. A zero here counts as unknown and leaves bits empty.
  if (!a.bits) {
    const auto bits = integer_at(s, keys::bits_per_sample);
    if (bits && *bits > 0) a.bits = static_cast<std::uint64_t>(*bits);
  }
  return a;
}

std::string other_stream_label(const json::Value& s) {
  const auto codec_name = text_at(s, keys::codec_name);
  const auto tag = text_at(s, keys::codec_tag_string);
  // A missing tag or codec name compares unequal to the constants here, so such a stream falls
  // through to the general label of type and name.
  if (tag == keys::tag_tmcd) return std::string(texts::stream_timecode);
  if (codec_name == keys::codec_bin_data) return std::string(texts::stream_camera_data);
  if (codec_name == keys::codec_smpte_436m) return std::string(texts::stream_ancillary);
  const auto type = text_at(s, keys::codec_type).value_or(std::string(keys::type_data));
  const auto name = codec_name && !codec_name->empty() ? *codec_name : tag.value_or("");
  return fmt::format(fmt::runtime(texts::stream_other), type, name);
}

void read_streams(Described& d, const json::Value& streams) {
  ClipInfo& c = d.clip;
  // The position counts all streams, not just video ones, so it can index the array directly.
  d.video_stream = video_stream_position(streams);
  if (d.video_stream) {
    const auto& v = streams[*d.video_stream];
    c.video = read_video_info(v);
    const auto b_frames = integer_at(v, keys::has_b_frames);
    c.has_b_frames = b_frames && *b_frames > 0;
  } else {
    c.warnings.emplace_back(texts::no_video_track);
  }
  for (const auto& s : streams) {
    // Cover art is often marked as a video stream; it is left out of the lists entirely.
    if (is_attached_picture(s)) continue;
    const auto type = text_at(s, keys::codec_type);
    if (type == keys::type_audio)
      c.audio.push_back(read_audio_info(s));
    else if (type != keys::type_video)
      c.other_streams.push_back(other_stream_label(s));
  }
}

void read_format(ClipInfo& c, const json::Value& format, const json::Value& tags) {
  c.duration = decimal_at(format, keys::duration).value_or(0.0);
  c.size = unsigned_at(format, keys::size).value_or(0);
  c.container = text_at(format, keys::format_long_name).value_or(std::string(texts::unknown));
  c.format_name = text_at(format, keys::format_name).value_or("");
  // Unlike duration and size, which become 0, a missing bit rate or creation time stays empty.
  c.bit_rate = unsigned_at(format, keys::bit_rate);
  c.created = text_at(tags, keys::creation_time);
  if (auto ul = text_at(tags, keys::operational_pattern_ul)) c.operational_pattern = operational_pattern(*ul);
}

void read_path(ClipInfo& c, const std::string& path) {
  // The record holds valid UTF-8, so odd bytes in a name may be altered here. Code that opens the
  // file takes the original path, not this field.
  c.path = text::utf8_lossy(path);
  c.name = text::utf8_lossy(file_name(path).value_or(""));
  c.folder = text::utf8_lossy(parent_folder(path).value_or(""));
  c.extension = text::utf8_lossy(file_extension(path).value_or(""));
}

// nlohmann's what() begins with "[json.exception.parse_error.101] ".
std::string parse_error_text(const std::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with('[')) {
    // Cuts after the first "] ", so "[json.exception.parse_error.101] parse error" becomes "parse
    // error"; without that mark the text stays whole.
    const auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

}  // namespace

// Splits the text at its dots and needs exactly four groups, the third being the expected family.
// In the fourth, the second character gives the digit and the next two the letter: "01010900"
// gives "OP1a" and "03020900" gives "OP3b". A fourth group starting with "10" is OP-Atom whatever
// follows.
std::optional<std::string> operational_pattern(std::string_view ul) {
  std::string_view groups[4];
  std::size_t count = 0;
  std::size_t from = 0;
  for (;;) {
    const auto dot = ul.find('.', from);
    // A fifth group is refused before it could be written past the end of the array.
    if (count == 4) return std::nullopt;
    groups[count++] = ul.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  if (count != 4 || groups[2] != keys::op_family) return std::nullopt;
  const auto g = groups[3];
  if (g.size() < 4) return std::nullopt;
  if (g.starts_with("10")) return "OP-Atom";
  const auto complexity = g.substr(2, 2);
  char letter = 0;
  if (complexity == "01") letter = 'a';
  if (complexity == "02") letter = 'b';
  if (complexity == "03") letter = 'c';
  if (letter == 0 || g[0] != '0' || g[1] == '0') return std::nullopt;
  return std::string("OP") + g[1] + letter;
}

Result<json::Value> read_description(std::string_view ffprobe_output) {
  try {
    return json::Value::parse(ffprobe_output);
  } catch (const std::exception& e) {
    return fail(fmt::format(fmt::runtime(texts::could_not_read_file_info), parse_error_text(e)));
  }
}

Result<json::Value> probe_json(const std::string& path) {
  const auto ffprobe = tools::locate(tools::ffprobe_name);
  if (!ffprobe) return fail(std::string(tools::texts::missing_ffprobe));
  // An absolute path starts with a slash, so ffprobe can't take a file name that begins with a
  // dash for an option.
  auto out = tools::run(*ffprobe, {"-v", "error", "-show_format", "-show_streams", "-of", "json", paths::absolute_path(path)});
  if (!out) return out.failure();
  return read_description(*out);
}

Described describe(const std::string& path, const json::Value& description) {
  Described d;
  const auto& format = format_of(description);
  const auto tags = tags_of(format);
  read_streams(d, streams_of(description));
  d.clip.camera = camera_from_tags(tags);
  read_format(d.clip, format, tags);
  read_path(d.clip, path);
  return d;
}

ClipInfo clip_from(const std::string& path, const json::Value& description, bool scan_keyframes) {
  auto d = describe(path, description);
  ClipInfo& c = d.clip;
  const double fps = c.video ? c.video->fps : 0.0;
  c.timecode = timecode_info(path, streams_of(description), tags_of(format_of(description)), fps);
  // Runs after describe, because it works on the camera record already filled from the tags.
  add_sidecar_camera(c.camera, path);
  // Without a video stream or without the scan, both keyframe fields keep their defaults.
  if (d.video_stream && scan_keyframes) {
    const auto spacing = keyframe_spacing(path, *d.video_stream);
    c.keyframe_interval = spacing.interval;
    c.all_intra = spacing.all_intra;
  }
  // c is a reference into d, so a plain return would copy the record instead of moving it.
  return std::move(c);
}

Result<ClipInfo> probe(const std::string& path) {
  auto description = probe_json(path);
  if (!description) return description.failure();
  return clip_from(path, *description, true);
}

Result<ClipInfo> probe_clip(const std::string& path) { return probe(path); }

Result<std::optional<TcAt>> timecode_at(const std::string& path, double t) {
  auto description = probe_json(path);
  if (!description) return description.failure();
  const auto& streams = streams_of(*description);
  // The probe's own choice of video stream: cover art must not become
  // the frame rate.
  const auto video = video_stream_position(streams);
  // Without a video stream 25 frames per second are assumed here, whereas clip_from passes 0.
  const double fps = video ? video_fps(streams[*video]) : 25.0;
  const auto tc = timecode_info(path, streams, tags_of(format_of(*description)), fps);
  // No timecode is a success with an empty value; only a failed probe_json gives an error.
  if (!tc) return std::optional<TcAt>{};
  const auto counter = counter_at(path, *tc, t);
  return std::optional<TcAt>{TcAt{counter, format_tc(counter, tc->num_frames, tc->drop_frame)}};
}

}  // namespace media
