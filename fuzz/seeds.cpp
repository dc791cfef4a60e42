// Writes the fuzz targets' starting corpora: files of every kind the tests
// make (the fixtures' camera-layout MXF and QuickTime writers, small
// ffmpeg-made clips, ffprobe's descriptions of them) and, when the shared
// media folder is there, its real files or their first bytes.
//
//   fuzz_seeds OUT_DIR [SHARED_MEDIA_DIR]
//
// OUT_DIR/<target>/ gets one file per seed. Nothing is kept in the
// repository but the small texts in fuzz/regressions.
#include "base/json.h"
#include "export/packets.h"
#include "export/records.h"
#include "fixtures/action_camera.h"
#include "fixtures/mov_boxes.h"
#include "fixtures/mov_camera.h"
#include "fixtures/mxf_camera.h"
#include "media/probe.h"
#include "tools/tools.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Set once by main before the first seed is written; put builds each seed's path from it.
fs::path out_dir;
// Counts complaints over the whole run; main turns any number above zero into exit status 1.
int problems = 0;

// Reports and counts a problem without stopping, so one missing tool or failed clip costs only the
// seeds that depend on it.
void complain(const std::string& what) {
  std::fprintf(stderr, "fuzz_seeds: %s\n", what.c_str());
  ++problems;
}

// Makes the target's folder on first use, so a new target needs no set-up elsewhere. A second seed
// with the same target and name replaces the first, so names must differ within a target.
void put(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(out_dir / target);
  std::ofstream f(out_dir / target / name, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) complain("can't write " + (out_dir / target / name).string());
}

// Returns at most limit bytes. The buffer is allocated at full size and then cut to what was read:
// a 10-byte file with a limit of 65536 gives 10 bytes, and a file that can't be opened gives an
// empty string with no complaint.
std::string read_head(const fs::path& p, std::size_t limit) {
  std::ifstream f(p, std::ios::binary);
  std::string bytes(limit, '\0');
  f.read(bytes.data(), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<std::size_t>(f.gcount()));
  return bytes;
}

// ---- camera-layout MXF ---------------------------------------------------

// Small files: little slack, few frames, so the fuzzer runs fast.
fx::CameraOptions small_clip(std::uint64_t frames) {
  fx::CameraOptions o;
  o.frame_count = frames;
  o.metadata_slack = 1024;
  o.index_slack = 64;
  return o;
}

// I, then pairs of P (shown one later) and B (shown one earlier), an IDR
// every twelve frames.
std::vector<fx::CameraFrame> long_gop(std::size_t frames) {
  std::vector<fx::CameraFrame> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // Position in the group of twelve. Position 0 is the IDR, odd positions are P and even ones B,
    // so positions 1 and 2 swap places on display, then 3 and 4, up to 9 and 10.
    const std::size_t in_group = i % 12;
    auto& f = out[i];
    // Position 11 is a P with no B after it in its group, so its offset stays 0. A frame count
    // that isn't a multiple of twelve can end on an odd position whose +1 has no partner; the
    // callers ask for 24.
    f.temporal_offset = static_cast<std::int8_t>(in_group == 0 || in_group == 11 ? 0 : (in_group % 2 == 1 ? 1 : -1));
    f.flags = in_group == 0 ? 0x80 : (in_group % 2 == 1 ? 0x22 : 0x33);
    f.picture = in_group == 0 ? fx::h264_idr_picture() : fx::nal_units({9, 1});
  }
  return out;
}

void mxf_seeds() {
  using Knob = std::function<void(fx::CameraOptions&)>;
  // Each variant changes only what its name is about, on top of small_clip(6), and the name
  // becomes the seed's file name. A knob that supplies its own frames must set frame_count to the
  // same number, as the 24-frame ones do.
  const std::pair<const char*, Knob> variants[] = {
      {"all_intra", [](fx::CameraOptions&) {}},
      {"long_gop", [](fx::CameraOptions& o) {
         o.frame_count = 24;
         o.frames = long_gop(24);
       }},
      {"open_gop_i", [](fx::CameraOptions& o) {
         o.frame_count = 24;
         o.frames = long_gop(24);
         // Frame 12 opens the second group and keeps the 0x80 flags long_gop gave it, but its
         // picture is no longer the IDR one. Index flags and picture data thus tell different
         // stories at that point.
         o.frames[12].picture = fx::nal_units({9, 1});
       }},
      {"half_step_50", [](fx::CameraOptions& o) {
         o.rate_num = 50;
         o.rounded_timecode_base = 25;
       }},
      {"drop_frame_2997", [](fx::CameraOptions& o) {
         o.rate_num = 30000;
         o.rate_den = 1001;
         o.drop_frame = true;
         o.ltc_drop_frame = true;
       }},
      {"segments", [](fx::CameraOptions& o) { o.entries_per_segment = 3; }},
      {"no_sound_no_slices", [](fx::CameraOptions& o) {
         o.sound = false;
         o.slice_offsets = false;
       }},
      {"no_xml_kag_1", [](fx::CameraOptions& o) {
         o.with_xml = false;
         o.kag = 1;
       }},
      {"fill_before_primer", [](fx::CameraOptions& o) { o.fill_before_primer = 40; }},
      {"rip_three", [](fx::CameraOptions& o) { o.rip_entries = 3; }},
      {"start_after_array", [](fx::CameraOptions& o) {
         o.start_position_after_array = true;
         o.edit_rate_item = fx::EditRateItem::twelve_bytes;
       }},
  };
  for (const auto& [name, knob] : variants) {
    // A fresh copy for every variant, so no knob's changes leak into the next one.
    auto o = small_clip(6);
    knob(o);
    try {
      put("mxf_layout", std::string(name) + ".mxf", fx::camera_bytes(o));
    } catch (const std::exception& e) {
      // A layout the writer refuses by throwing is reported under its variant name, and the
      // remaining variants are still written.
      complain(std::string(name) + ": " + e.what());
    }
  }
}

// ---- Sony and camera XML --------------------------------------------------

void xml_seeds() {
  const std::pair<const char*, std::function<void(fx::CameraOptions&)>> variants[] = {
      {"25", [](fx::CameraOptions&) {}},
      {"half_step", [](fx::CameraOptions& o) { o.rate_num = 50; }},
      {"drop_frame", [](fx::CameraOptions& o) {
         o.rate_num = 30000;
         o.rate_den = 1001;
         o.ltc_drop_frame = true;
       }},
  };
  for (const auto& [name, knob] : variants) {
    auto o = small_clip(30);
    knob(o);
    // The XML depends only on the options, so no MXF file is built here. The same text then goes
    // to two targets, because each has a corpus folder of its own.
    const auto xml = fx::default_nrt_xml(o);
    put("sony_xml", std::string("nrt_") + name + ".xml", xml);
    put("camera_xml", std::string("nrt_") + name + ".xml", xml);
  }
}

// ---- clips made by ffmpeg -------------------------------------------------

struct Clips {
  // Scratch folder inside OUT_DIR; main deletes it at the end, so it never stays behind as if it
  // were a target's corpus.
  fs::path dir;
  // Full paths, in the order made, of the clips that were really produced. Later steps loop over
  // this list and so never ask for a clip whose making failed.
  std::vector<fs::path> made;
};

bool ffmpeg(const std::vector<std::string>& args) {
  auto tool = tools::locate(tools::ffmpeg_name);
  if (!tool) {
    complain("no ffmpeg next to fuzz_seeds");
    return false;
  }
  // Only errors are printed, and -y overwrites an existing output, where ffmpeg would otherwise
  // stop to ask.
  std::vector<std::string> all = {"-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  auto r = tools::run(*tool, all);
  if (!r) complain("ffmpeg: " + r.error());
  return static_cast<bool>(r);
}

// A short clip: 16x16 pictures with B frames, a little sound, a timecode.
std::vector<std::string> small_source(const std::string& rate, const std::string& seconds = "0.4") {
  // At 25 frames a second the default 0.4 seconds gives 10 pictures, and -g 4 puts a keyframe at
  // least every fourth one, so even this tiny clip has several. The caller appends the sound codec
  // and anything the container needs.
  return {"-f", "lavfi", "-i", "testsrc=size=16x16:duration=" + seconds + ":rate=" + rate,
          "-f", "lavfi", "-i", "sine=sample_rate=8000:duration=" + seconds,
          "-c:v", "libx264", "-g", "4", "-bf", "2"};
}

// Order matters: tc.mov must exist before the camera-like clip, which part.mov is cut from, and
// action_source.mp4 before the action-camera clip.
void make_clips(Clips& c) {
  auto add = [&](const std::string& name, std::vector<std::string> args) {
    // ffmpeg takes the output as the last argument, after the options that apply to it. The list
    // is passed by value, so this doesn't alter the caller's copy.
    args.push_back((c.dir / name).string());
    if (ffmpeg(args)) c.made.push_back(c.dir / name);
  };
  auto mov = small_source("25");
  mov.insert(mov.end(), {"-c:a", "pcm_s16le", "-timecode", "10:00:00:00"});
  add("tc.mov", mov);
  auto df = small_source("30000/1001");
  // The semicolon before the frames marks the timecode as drop-frame, which fits the 30000/1001
  // rate.
  df.insert(df.end(), {"-c:a", "aac", "-timecode", "01:00:00;00"});
  add("df.mov", df);
  auto mp4 = small_source("25");
  mp4.insert(mp4.end(), {"-c:a", "aac", "-timecode", "00:00:10:00", "-write_tmcd", "1"});
  add("tc.mp4", mp4);
  // Action cameras write a data sample a second: two seconds of clip.
  auto action_source = small_source("25", "2");
  action_source.insert(action_source.end(), {"-c:a", "aac", "-timecode", "01:00:00:00"});
  add("action_source.mp4", action_source);
  auto mts = small_source("25");
  mts.insert(mts.end(), {"-c:a", "aac", "-f", "mpegts"});
  add("clip.mts", mts);
  // Spelled out instead of using small_source because the codecs differ and ffmpeg's MXF writer
  // takes sound only at 48 kHz, not at 8.
  add("clip.mxf", {"-f", "lavfi", "-i", "testsrc=size=16x16:duration=0.4:rate=25", "-f", "lavfi", "-i",
                   "sine=sample_rate=48000:duration=0.4", "-c:v", "mpeg2video", "-c:a", "pcm_s16le",
                   "-timecode", "10:00:00:00"});

  // The camera-like source and a part of it as ffmpeg copies it: the two
  // files the camera-box restore reads.
  const auto camera = c.dir / "camera.mov";
  // Both fixture makers return an empty string on success and the reason otherwise.
  if (auto why = fx::make_camera_like(c.dir / "tc.mov", camera, fx::CameraLayout{}); why.empty()) {
    c.made.push_back(camera);
    // At 25 frames a second 0.12 is the time of frame 3 and 0.2 lasts five frames. Without -map 0
    // ffmpeg would pick one stream per type, and -copy_unknown lets streams it can't identify
    // through as well.
    add("part.mov", {"-ss", "0.12", "-i", camera.string(), "-t", "0.2", "-map", "0", "-copy_unknown", "-c", "copy",
                     "-map_metadata", "0"});
  } else {
    complain("camera-like clip: " + why);
  }
  const auto action = c.dir / "action.mp4";
  if (auto why = fx::make_action_camera(c.dir / "action_source.mp4", action); why.empty()) {
    c.made.push_back(action);
  } else {
    complain("action-camera clip: " + why);
  }
}

void describe_seed(const fs::path& clip) {
  auto description = media::probe_json(clip.string());
  if (!description) return complain("ffprobe of " + clip.string() + ": " + description.error());
  // The clip's own extension stays in the name, so tc.mov and tc.mp4 give tc.mov.json and
  // tc.mp4.json rather than overwriting each other.
  put("describe", clip.filename().string() + ".json", json::dump(*description));
}

// What ffprobe prints about the clips, as the proof and the timecode and
// keyframe readers ask for it, and the other tools' lines.
void tool_output_seeds(const Clips& clips) {
  auto ffprobe = tools::locate(tools::ffprobe_name);
  if (!ffprobe) return complain("no ffprobe next to fuzz_seeds");
  // Numbers the saved outputs across all clips. It moves on only when an output is saved, so a
  // failed ffprobe call leaves no gap.
  int n = 0;
  auto keep = [&](const std::vector<std::string>& args) {
    auto out = tools::run(*ffprobe, args);
    if (!out) return complain("ffprobe: " + out.error());
    // Long listings are cut at 64 KiB, possibly in the middle of a line.
    put("tool_output", std::to_string(n++) + ".txt", out->substr(0, 64 * 1024));
  };
  for (const auto& clip : clips.made) {
    const std::string path = clip.string();
    keep(export_::listing_args(path, std::nullopt));
    keep(export_::packets_all_args(path, std::nullopt));
    keep({"-v", "error", "-select_streams", "0", "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0", path});
    keep({"-v", "error", "-select_streams", "0", "-show_entries", "packet=pts_time,pos", "-of", "csv=p=0", path});
  }
  // Hand-written answers in the forms the parsers expect: here one video and two sound tracks, and
  // next a progress of 1.5 seconds in microseconds.
  put("tool_output", "census.txt", "1 2");
  put("tool_output", "progress.txt", "out_time_us=1500000");
  put("tool_output", "timecode.txt", "01:00:00;02");
  put("tool_output", "rate.txt", "30000/1001");
  put("tool_output", "pix_fmt.txt", "yuv422p10le");
}

void mov_seeds(const Clips& clips) {
  fx::TimecodeMovie drop;
  drop.flags = 1;
  drop.tc_timescale = 30000;
  drop.frame_duration = 1001;
  drop.frames = 30;
  fx::TimecodeMovie wide;
  // Version 1 boxes hold 64-bit times and co64 holds 64-bit chunk offsets, so this seed leads to
  // the wide branches the small clips don't need.
  wide.elst_version = 1;
  wide.mdhd_version = 1;
  wide.use_co64 = true;
  fx::TimecodeMovie near_limit;
  // Sixteen below the point where a 32-bit counter wraps to zero.
  near_limit.counter = 0xFFFFFFF0u;
  fx::TimecodeMovie no_edit;
  no_edit.with_edts = false;
  put("mov_boxes", "tmcd.mov", fx::timecode_movie({}));
  put("mov_boxes", "tmcd_drop.mov", fx::timecode_movie(drop));
  put("mov_boxes", "tmcd_wide.mov", fx::timecode_movie(wide));
  put("mov_boxes", "tmcd_near_limit.mov", fx::timecode_movie(near_limit));
  put("mov_boxes", "tmcd_no_edit.mov", fx::timecode_movie(no_edit));
  for (const auto& clip : clips.made) {
    const auto ext = clip.extension();
    // The MPEG-TS and MXF clips in the list are left out, as they have no QuickTime boxes.
    if (ext == ".mov" || ext == ".mp4") put("mov_boxes", clip.filename().string(), read_head(clip, 1 << 20));
  }
}

void job_seeds() {
  export_::ExportJob job;
  job.out_dir = "/home/user/Parts";
  job.handles = 0.5;
  job.parts.push_back({"1", "/media/card/C0001.MXF", 1.5, 4.04, ""});
  // Covers a name outside ASCII and a time of one millisecond, far less than the 40 ms of a frame
  // at 25 a second.
  job.parts.push_back({"2", "/home/user/clip.mov", 0, 1e-3, "Scène 2"});
  put("export_job", "object.json", json::dump(export_::to_json(job)));
  // The same job in positional form, with the first part only: the parts, then the folder, then
  // the handles.
  put("export_job", "array.json",
      "[[[\"1\",\"/media/card/C0001.MXF\",1.5,4.04,\"\"]],\"/home/user/Parts\",0.5]");
}

// What the page posts through the bridge: one message per kind of call.
void bridge_seeds() {
  // Some values sit at the edge of their type on purpose: the count is the largest unsigned 64-bit
  // number, and the seek time is close to the lowest a double can hold.
  const std::pair<const char*, const char*> messages[] = {
      {"probe", R"({"key":"k","id":1,"cmd":"probe_clip","args":{"path":"/media/card/C0001.MXF"}})"},
      {"strip", R"({"key":"k","id":2,"cmd":"strip_picture","args":{"path":"/a.mov","t":1.5,"width":160}})"},
      {"thumbnails",
       R"({"key":"k","id":3,"cmd":"thumbnails","args":{"path":"/a.mov","duration":12.5,"count":8,"width":96}})"},
      {"scan", R"({"key":"k","id":4,"cmd":"scan_paths","args":{"paths":["/media/card","/home/user/a.mov"]}})"},
      {"pending", R"({"key":"k","id":5,"cmd":"set_pending_exports","args":{"count":18446744073709551615}})"},
      {"rect", R"({"key":"k","id":6,"cmd":"player_rect","args":{"x":0,"y":1.5,"w":640,"h":360,"pageH":900,"visible":true}})"},
      {"seek", R"({"key":"k","id":7,"cmd":"player_seek","args":{"t":-1e308,"exact":false}})"},
      {"dialog", R"({"key":"k","id":8,"dialog":"open","args":{"title":"Add","directory":true,"multiple":false}})"},
      {"no_args", R"({"key":"k","id":9,"cmd":"tools_status","args":null})"},
  };
  for (const auto& [name, text] : messages) put("bridge_args", std::string(name) + ".json", text);
  export_::ExportJob job;
  job.out_dir = "/home/user/Parts";
  job.handles = 1;
  job.parts.push_back({"1", "/media/card/C0001.MXF", 1.5, 4.04, "A"});
  json::Value message = json::Value::object();
  message["key"] = "k";
  message["id"] = 10;
  message["cmd"] = "export_parts";
  message["args"] = json::Value::object();
  // Built through to_json rather than typed out, so this seed follows the job's format when that
  // changes.
  message["args"]["job"] = export_::to_json(job);
  put("bridge_args", "export.json", json::dump(message));
}

// Request heads the web view's video element sends the asset server.
void asset_seeds() {
  // The last part of the path is percent-encoded UTF-8 for a name with an accented letter and a
  // space, so decoding is exercised too.
  const std::string target = "/00112233445566778899aabbccddeeff/media/card/caf%C3%A9%20clip.MXF";
  // Every head ends with an empty line, as HTTP requires. The ranges cover an open end, a closed
  // span of 1000 bytes (both ends count), the last 500 bytes, and two spans in one header.
  const std::pair<const char*, std::string> heads[] = {
      {"get", "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:40000\r\nAccept: */*\r\n\r\n"},
      {"range", "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:40000\r\nRange: bytes=0-\r\n\r\n"},
      {"range_mid", "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=1000-1999\r\n\r\n"},
      {"range_suffix", "HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=-500\r\n\r\n"},
      {"ranges", "GET " + target + " HTTP/1.0\r\nRange: bytes=0-1, 4-5\r\n\r\n"},
      {"dots", "GET /00112233445566778899aabbccddeeff/../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  for (const auto& [name, head] : heads) put("asset_request", std::string(name) + ".http", head);
  // A header value alone, not a whole head, with a space after the equals sign and a start at the
  // largest unsigned 64-bit number.
  put("asset_request", "range_value.txt", "bytes= 18446744073709551615-");
}

void shared_media_seeds(const fs::path& media) {
  // The shared folder is optional, so its absence is not a problem and doesn't change the exit
  // status.
  if (media.empty() || !fs::is_directory(media)) return;
  // Looks at the top level only and compares extensions exactly, in lower case.
  for (const auto& e : fs::directory_iterator(media)) {
    const auto& p = e.path();
    const auto ext = p.extension().string();
    if (ext == ".mxf") put("mxf_layout", "shared_" + p.filename().string(), read_head(p, 64 * 1024));
    if (ext == ".mov") put("mov_boxes", "shared_" + p.filename().string(), read_head(p, 1 << 20));
    if (ext == ".xml") {
      put("sony_xml", "shared_" + p.filename().string(), read_head(p, 1 << 20));
      put("camera_xml", "shared_" + p.filename().string(), read_head(p, 1 << 20));
    }
    // ffprobe gets the real file, not the shortened head saved above.
    if (ext == ".mxf" || ext == ".mov" || ext == ".mts") describe_seed(p);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT_DIR [SHARED_MEDIA_DIR]\n");
    return 2;
  }
  out_dir = argv[1];
  // Old seeds go first, so that a renamed or dropped one doesn't linger. Everything in OUT_DIR is
  // lost, so it must be a folder meant for this alone.
  fs::remove_all(out_dir);
  fs::create_directories(out_dir);
  Clips clips{out_dir / "clips", {}};
  fs::create_directories(clips.dir);

  mxf_seeds();
  xml_seeds();
  job_seeds();
  bridge_seeds();
  asset_seeds();
  // From here on the seeds need ffmpeg or ffprobe; those above are already written if either is
  // missing. The clips must be made before the three steps that loop over them.
  make_clips(clips);
  mov_seeds(clips);
  tool_output_seeds(clips);
  for (const auto& clip : clips.made) describe_seed(clip);
  {
    const auto camera_mxf = clips.dir / "camera.mxf";
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // ffprobe opens it.
    std::ofstream(camera_mxf, std::ios::binary) << fx::camera_bytes(small_clip(6));
    describe_seed(camera_mxf);
  }
  shared_media_seeds(argc > 2 ? fs::path(argv[2]) : fs::path());
  fs::remove_all(clips.dir);
  return problems == 0 ? 0 : 1;
}
