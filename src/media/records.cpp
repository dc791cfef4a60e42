/*
 * Turns the clip records into JSON values for the page. Each overload creates an object and
 * assigns its members one at a time, and the ClipInfo overload calls the others to nest video,
 * audio, timecode and camera inside the clip. The key strings are written by hand here, so a field
 * added to a struct stays out of the JSON until a line for it is added too.
 */
#include "media/records.h"

namespace media {

// Only the optional fields can come out as null. A plain field that was never filled goes out with
// its struct default, such as 0 for width or "?" for codec.
json::Value to_json(const VideoInfo& v) {
  json::Value j = json::Value::object();
  j["codec"] = v.codec;
  j["codecName"] = v.codec_name;
  j["profile"] = json::optional(v.profile);
  j["width"] = v.width;
  j["height"] = v.height;
  j["sampleAspect"] = v.sample_aspect;
  j["displayAspect"] = v.display_aspect;
  j["displayRatio"] = v.display_ratio;
  j["anamorphic"] = v.anamorphic;
  j["pixFmt"] = v.pix_fmt;
  j["bitDepth"] = json::optional(v.bit_depth);
  j["chroma"] = json::optional(v.chroma);
  j["fps"] = v.fps;
  j["fpsLabel"] = v.fps_label;
  j["scan"] = v.scan;
  j["colorPrimaries"] = json::optional(v.color_primaries);
  j["colorTransfer"] = json::optional(v.color_transfer);
  j["colorSpace"] = json::optional(v.color_space);
  j["colorRange"] = json::optional(v.color_range);
  j["bitRate"] = json::optional(v.bit_rate);
  return j;
}

json::Value to_json(const AudioInfo& a) {
  json::Value j = json::Value::object();
  j["codec"] = a.codec;
  j["codecName"] = a.codec_name;
  j["channels"] = a.channels;
  j["sampleRate"] = a.sample_rate;
  j["bits"] = json::optional(a.bits);
  return j;
}

json::Value to_json(const Camera& c) {
  json::Value j = json::Value::object();
  j["make"] = json::optional(c.make);
  j["model"] = json::optional(c.model);
  j["gamma"] = json::optional(c.gamma);
  j["gamut"] = json::optional(c.gamut);
  j["iso"] = json::optional(c.iso);
  j["whiteBalance"] = json::optional(c.white_balance);
  j["codec"] = json::optional(c.codec);
  j["source"] = json::optional(c.source);
  return j;
}

// The tmcd_ fields stay behind, so a reader of the JSON has the linear model alone, while
// counter_at on the record itself may take its counter from a packet.
json::Value to_json(const Timecode& t) {
  json::Value j = json::Value::object();
  j["startCounter"] = t.start_counter;
  j["counterRate"] = t.counter_rate;
  j["numFrames"] = t.num_frames;
  j["dropFrame"] = t.drop_frame;
  j["startOffset"] = t.start_offset;
  j["start"] = t.start;
  j["source"] = t.source;
  return j;
}

json::Value to_json(const ClipInfo& c) {
  json::Value j = json::Value::object();
  j["path"] = c.path;
  j["name"] = c.name;
  j["folder"] = c.folder;
  j["extension"] = c.extension;
  j["size"] = c.size;
  j["container"] = c.container;
  j["formatName"] = c.format_name;
  j["operationalPattern"] = json::optional(c.operational_pattern);
  j["duration"] = c.duration;
  j["bitRate"] = json::optional(c.bit_rate);
  j["created"] = json::optional(c.created);
  // Null, not an object of defaults, tells a clip without video from one whose size reads 0.
  j["video"] = c.video ? to_json(*c.video) : json::Value(nullptr);
  // Starting from an array makes a clip without audio give [] and not null.
  json::Value audio = json::Value::array();
  for (const auto& a : c.audio) audio.push_back(to_json(a));
  j["audio"] = std::move(audio);
  j["otherStreams"] = c.other_streams;
  j["timecode"] = c.timecode ? to_json(*c.timecode) : json::Value(nullptr);
  // The camera record is not optional, so a clip without camera metadata still gets an object,
  // with every member null.
  j["camera"] = to_json(c.camera);
  j["keyframeInterval"] = json::optional(c.keyframe_interval);
  j["allIntra"] = c.all_intra;
  j["hasBFrames"] = c.has_b_frames;
  j["warnings"] = c.warnings;
  return j;
}

json::Value to_json(const TcAt& t) {
  json::Value j = json::Value::object();
  j["counter"] = t.counter;
  j["text"] = t.text;
  return j;
}

}  // namespace media
