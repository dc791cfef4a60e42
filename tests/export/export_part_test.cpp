// Whole parts through export_part: real ffmpeg on tiny clips, camera-layout
// MXF fixtures, tampered parts, cancel and the run loop.
#include "export/pipeline.h"
#include "export/postprocess.h"
#include "export/run.h"
#include "export/self_test.h"
#include "export/state.h"
#include "export/verify.h"
#include "fixtures/mov_camera.h"
#include "fixtures/mxf_camera.h"
#include "alterations.h"
#include "recording.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include "base/num.h"
#include "media/probe.h"

#include <sys/mount.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using export_::PartJob;
using export_::PartResult;

const std::vector<std::string> tiny_av = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi",
                                          "-i", "sine=frequency=440:sample_rate=48000", "-t", "4"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

struct Clip {
  const char* name;
  std::string file;
  std::function<bool(const fs::path&)> make;
  double in = 1, out = 3;
  double want_cut_start = -1;  // checked when not negative
};

bool ffmpeg_clip(const fs::path& p, const std::vector<std::string>& args) {
  return support::make_clip(with(args, {p.string()}));
}

bool camera_mxf(const fs::path& p, std::uint32_t num, std::uint32_t den, std::uint64_t frames) {
  fx::CameraOptions o;
  o.frame_count = frames;
  o.rate_num = num;
  o.rate_den = den;
  o.start_timecode = 10ull * 3600 * ((num + den - 1) / den);
  fx::write_camera(o, p);
  return true;
}

// Long-GOP: an IDR picture every `gop` frames, P pictures between.
bool long_gop_mxf(const fs::path& p, std::uint64_t frames, std::uint64_t gop) {
  fx::CameraOptions o;
  o.frame_count = frames;
  for (std::uint64_t i = 0; i < frames; ++i) {
    fx::CameraFrame f;
    if (i % gop != 0) {
      f.picture = fx::h264_p_picture();
      f.flags = 0x22;
      f.key_frame_offset = static_cast<std::int8_t>(-static_cast<int>(i % gop));
    }
    o.frames.push_back(f);
  }
  fx::write_camera(o, p);
  return true;
}

// A MOV as a Panasonic camera writes it: 4 s at 25 fps from 01:00:00:00,
// its clip XML in the QuickTime metadata.
bool camera_like_mov(const fs::path& p, const fx::CameraLayout& layout = {}) {
  auto plain = p.parent_path() / "plain.mov";
  if (!ffmpeg_clip(plain, with(tiny_av, {"-c:v", "libx264", "-g", "12", "-c:a", "aac", "-timecode", "01:00:00:00"})))
    return false;
  auto problem = fx::make_camera_like(plain, p, layout);
  EXPECT_EQ(problem, "");
  return problem.empty();
}

void expect_good(const PartResult& r) {
  EXPECT_TRUE(r.ok) << json::dump(export_::to_json(r));
  EXPECT_FALSE(r.checks.empty());
  for (const auto& c : r.checks) {
    EXPECT_TRUE(c.ok) << c.index << " " << c.note.value_or("");
  }
  ASSERT_TRUE(r.output.has_value());
  EXPECT_TRUE(fs::is_regular_file(*r.output));
  EXPECT_EQ(r.bytes, fs::file_size(*r.output));
  EXPECT_FALSE(r.error.has_value());
}

void PrintTo(const Clip& c, std::ostream* os) { *os << c.name; }

class GoodPart : public ::testing::TestWithParam<Clip> {};

TEST_P(GoodPart, IsProvedAndKept) {
  const auto& c = GetParam();
  support::TempDir dir;
  auto source = dir / c.file;
  ASSERT_TRUE(c.make(source));
  auto before = support::read_file(source);
  testing_export::Recorder rec;
  auto r = export_::export_part(rec.handle(), PartJob{"p1", source.string(), c.in, c.out, ""},
                                (dir / "out").string(), 0);
  expect_good(r);
  // A timecode track moved to the part's own start is proved by reading
  // the timecode back, not by its bytes.
  for (const auto& check : r.checks) EXPECT_TRUE(check.identical || check.kind == "Timecode") << check.index;
  EXPECT_EQ(support::read_file(source), before) << "the source changed";
  if (r.start_tc) {
    EXPECT_TRUE(r.timecode_checked);
  }
  if (c.want_cut_start >= 0) {
    EXPECT_NEAR(r.cut_start, c.want_cut_start, 1e-9);
  }
  auto events = rec.taken();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().payload["phase"], "done");
  std::lock_guard<std::mutex> hold(export_::CURRENT_OUTPUT.lock);
  EXPECT_FALSE(export_::CURRENT_OUTPUT.path.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Clips, GoodPart,
    ::testing::Values(
        Clip{"mov_bframes_aac_timecode", "clip.mov",
             [](const fs::path& p) {
               return ffmpeg_clip(p, with(tiny_av, {"-c:v", "libx264", "-g", "12", "-bf", "2", "-c:a", "aac",
                                                    "-timecode", "01:00:00:00"}));
             }},
        // Open GOPs: the part ends before the leading pictures of the
        // keyframe after the out point.
        Clip{"mov_open_gop_aac", "open.mov",
             [](const fs::path& p) {
               return ffmpeg_clip(p, with(tiny_av, {"-c:v", "libx264", "-g", "12", "-bf", "2", "-sc_threshold", "0",
                                                    "-x264-params", "open_gop=1", "-c:a", "aac"}));
             }},
        Clip{"mp4_plain", "clip.mp4",
             [](const fs::path& p) {
               return ffmpeg_clip(p, with(tiny_av, {"-c:v", "libx264", "-g", "12", "-c:a", "aac"}));
             }},
        // Fragments of a second, each with its index ("moof"), and their
        // places at the end ("mfra"): the part is written unfragmented.
        Clip{"mp4_fragmented", "frag.mp4",
             [](const fs::path& p) {
               return ffmpeg_clip(p, with(tiny_av, {"-c:v", "libx264", "-g", "25", "-bf", "2", "-c:a", "aac",
                                                    "-movflags", "frag_keyframe+empty_moov"}));
             }},
        Clip{"mts_192_byte_packets", "clip.MTS",
             [](const fs::path& p) {
               return ffmpeg_clip(p, with(tiny_av, {"-c:v", "libx264", "-g", "12", "-c:a", "ac3", "-f", "mpegts",
                                                    "-mpegts_m2ts_mode", "1"}));
             }},
        Clip{"mxf_mpeg2_pcm_timecode", "clip.mxf",
             [](const fs::path& p) {
               return ffmpeg_clip(p, with(tiny_av, {"-c:v", "mpeg2video", "-g", "12", "-c:a", "pcm_s16le",
                                                    "-timecode", "10:00:00:00"}));
             }},
        Clip{"mov_2997_drop_frame", "df.mov",
             [](const fs::path& p) {
               return ffmpeg_clip(p, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30000/1001", "-t", "4",
                                      "-c:v", "libx264", "-g", "15", "-timecode", "01:00:00;00"});
             }},
        Clip{"camera_like_mov", "CAM.MOV", [](const fs::path& p) { return camera_like_mov(p); }},
        // Frames of two durations: every third frame of 25 fps left out.
        // (With B-frames ffmpeg's copy gives the last frame in decode order
        // its own duration, so such a part ends a frame early.)
        Clip{"mp4_variable_frame_rate", "vfr.mp4",
             [](const fs::path& p) {
               return ffmpeg_clip(p, with(tiny_av, {"-vf", "select='not(eq(mod(n\\,3)\\,2))'", "-fps_mode", "vfr",
                                                    "-c:v", "libx264", "-g", "12", "-bf", "0", "-c:a", "aac"}));
             }},
        // An MP4 that ffmpeg copied from between two keyframes: its edit
        // list hides the pictures before its start.
        Clip{"mp4_edit_listed", "edit.mp4",
             [](const fs::path& p) {
               auto whole = p.parent_path() / "whole.mp4";
               return ffmpeg_clip(whole, with(tiny_av, {"-c:v", "libx264", "-g", "12", "-bf", "2", "-c:a", "aac"})) &&
                      ffmpeg_clip(p, {"-ss", "0.5", "-i", whole.string(), "-c", "copy"});
             },
             0.5, 2.5},
        Clip{"camera_mxf_long_gop", "C0003.MXF", [](const fs::path& p) { return long_gop_mxf(p, 100, 10); }, 2.2,
             3.1, 2.0},
        Clip{"camera_mxf_25", "C0001.MXF", [](const fs::path& p) { return camera_mxf(p, 25, 1, 100); }, 1, 2},
        Clip{"camera_mxf_2997_past_frame_1000", "C0002.MXF",
             [](const fs::path& p) { return camera_mxf(p, 30000, 1001, 1100); }, 34.5, 35.5}),
    [](const ::testing::TestParamInfo<Clip>& info) { return std::string(info.param.name); });

// The Panasonic clip XML of a part, as ffprobe reads it from the part.
std::string panasonic_xml_of(const fs::path& part) {
  std::string out;
  support::run({support::ffprobe().string(), "-v", "error", "-show_entries", "format_tags", "-of", "json",
                part.string()},
               &out);
  auto tags = json::Value::parse(out, nullptr, false)["format"]["tags"];
  auto xml = tags.find(fx::panasonic_xml_key);
  return xml != tags.end() && xml->is_string() ? xml->get<std::string>() : "";
}

// 25 fps, non-drop, counted from 01:00:00:00.
std::string timecode_25(double seconds) {
  const auto frame = static_cast<long long>(std::llround(seconds * 25)) + 3600 * 25;
  return fmt::format("{:02}:{:02}:{:02}:{:02}", frame / 90000, frame / 1500 % 60, frame / 25 % 60, frame % 25);
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The clip XML of a Panasonic MOV through a whole export: the part's own
// copy tells the part's length and start, the rest byte for byte; XML whose
// layout the engine cannot rewrite fails the part before anything is kept.
TEST(PanasonicPart, XmlRewrittenOrPartRefused) {
  const std::string camera_xml = fx::CameraLayout{}.xml;  // 100 units of 1/25 s from 01:00:00:00
  struct Case {
    const char* name;
    std::string xml;
    bool good;
  };
  const Case cases[] = {
      {"EditUnit 1/25", camera_xml, true},
      {"no EditUnit", replaced(camera_xml, "<EditUnit>1/25</EditUnit>", ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    auto source = dir / "CAM.MOV";
    fx::CameraLayout layout;
    layout.xml = c.xml;
    ASSERT_TRUE(camera_like_mov(source, layout));
    ASSERT_EQ(panasonic_xml_of(source), c.xml) << "ffprobe does not find the XML under the camera's key";
    const auto out = dir / "out";
    auto r = export_::export_part(app::Handle{}, PartJob{"p", source.string(), 1, 3, ""}, out.string(), 0);
    if (!c.good) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, "The Panasonic camera XML has an unknown layout; the part would describe the whole clip");
      EXPECT_FALSE(r.output.has_value());
      EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out)) << "a file was left in the parts folder";
      continue;
    }
    expect_good(r);
    ASSERT_TRUE(r.output.has_value());
    EXPECT_TRUE(r.camera_data);
    const auto start = timecode_25(r.cut_start);
    EXPECT_EQ(r.start_tc, start);
    const auto duration = std::to_string(std::llround((r.cut_end - r.cut_start) * 25));
    EXPECT_NE(duration, "100");
    EXPECT_EQ(panasonic_xml_of(*r.output),
              replaced(replaced(c.xml, "<Duration>100<", "<Duration>" + duration + "<"), "01:00:00:00", start));
  }
}

// A part written, then tampered with, then proved again.
struct Tamper {
  const char* name;
  std::string ext;                 // of the source: "mp4" or "mxf"
  // ffmpeg arguments that rewrite the good part ("PART" names it), or that
  // cut the source afresh after "FROM_SOURCE"; empty: flip a byte.
  std::vector<std::string> remux;
  std::string finding;             // in the failure text, the problem or a check's note
};
void PrintTo(const Tamper& t, std::ostream* os) { *os << t.name; }

bool make_source(const fs::path& p, const std::string& ext) {
  if (ext == "mov")
    return ffmpeg_clip(p, with(tiny_av, {"-c:v", "libx264", "-g", "12", "-c:a", "aac", "-timecode", "01:00:00:00"}));
  if (ext == "mxf") return ffmpeg_clip(p, with(tiny_av, {"-c:v", "mpeg2video", "-g", "12", "-c:a", "pcm_s16le"}));
  return ffmpeg_clip(p, with(tiny_av, {"-c:v", "libx264", "-g", "12", "-c:a", "aac"}));
}

// The verification alone, of `part` as if written for the good result's cut.
Result<PartResult> reverify(const fs::path& source, const fs::path& part, const PartResult& good) {
  export_::Working w;
  w.source = source.string();
  auto clip = media::probe(w.source);
  if (!clip) return clip.failure();
  w.clip = *clip;
  auto probe = media::probe_json(w.source);
  if (!probe) return probe.failure();
  w.probe = *probe;
  w.streams = (*probe)["streams"];
  w.cut_start = good.cut_start;
  w.cut_end = good.cut_end;
  w.length = w.cut_end - w.cut_start;
  w.extension = source.extension().string().substr(1);
  w.output = part.string();
  w.fps = w.clip.video ? w.clip.video->fps : 25;
  PartResult r;
  auto verified = export_::verify_part(w, export_::Finishing{}, r);
  if (!verified) return verified.failure();
  return r;
}

class TamperedPart : public ::testing::TestWithParam<Tamper> {};

TEST_P(TamperedPart, FailsWithItsText) {
  const auto& t = GetParam();
  support::TempDir dir;
  auto source = dir / ("clip." + t.ext);
  ASSERT_TRUE(make_source(source, t.ext));
  const auto digest = support::file_digest(source);
  auto good = export_::export_part(app::Handle{}, PartJob{"p", source.string(), 1, 3, "good"}, dir.path.string(), 0);
  ASSERT_TRUE(good.ok) << json::dump(export_::to_json(good));
  EXPECT_EQ(support::file_digest(source), digest) << "the source changed";
  auto part = dir / ("bad." + t.ext);
  if (t.remux.empty()) {
    auto bytes = support::read_file(*good.output);
    bytes[bytes.size() / 2] ^= 0x01;
    support::write_file(part, bytes);
  } else if (t.remux.front() == "FROM_SOURCE") {
    std::vector<std::string> args = {"-ss", num::fixed(good.cut_start, 6), "-i", source.string(), "-t",
                                     num::fixed(good.cut_end - good.cut_start, 6)};
    args.insert(args.end(), t.remux.begin() + 1, t.remux.end());
    args.push_back(part.string());
    ASSERT_TRUE(support::make_clip(args));
  } else {
    std::vector<std::string> args = {"-i", *good.output};
    for (const auto& a : t.remux) args.push_back(a == "PART" ? *good.output : a);
    args.push_back(part.string());
    ASSERT_TRUE(support::make_clip(args));
  }
  auto verdict = reverify(source, part, good);
  std::string findings = verdict ? verdict->problem.value_or("") : verdict.error();
  if (verdict) {
    EXPECT_FALSE(verdict->ok);
    for (const auto& c : verdict->checks) findings += " | " + c.note.value_or("");
  }
  EXPECT_NE(findings.find(t.finding), std::string::npos) << findings;
}

INSTANTIATE_TEST_SUITE_P(
    Tampering, TamperedPart,
    ::testing::Values(
        Tamper{"byte_flipped", "mp4", {}, "Bytes differ from the original"},
        Tamper{"stream_removed", "mxf", {"-map", "0:v", "-c", "copy"}, "Audio track 2 is missing from the part"},
        Tamper{"stream_added",
               "mxf",
               {"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=2", "-map", "0", "-map", "1", "-c", "copy",
                "-c:a:1", "pcm_s16le"},
               "The part has tracks the original doesn't have"},
        // A QuickTime part whose track list changed fails at the camera boxes.
        Tamper{"quicktime_stream_removed", "mp4", {"-map", "0:v", "-c", "copy"}, "The part has 1 tracks, the original 2"},
        // ffmpeg's own copy keeps the source's timecode sample unmoved.
        Tamper{"timecode_not_rebased", "mov", {"FROM_SOURCE", "-map", "0", "-c", "copy"},
               "Timecode in the part is wrong: frame 1 reads 01:00:00:00, the original has 01:00:00:24."},
        Tamper{"sound_shifted_10ms",
               "mp4",
               {"-itsoffset", "0.010", "-i", "PART", "-map", "0:v", "-map", "1:a", "-c", "copy"},
               "Sound is shifted against the picture by 10.0 ms"}),
    [](const ::testing::TestParamInfo<Tamper>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A tiny tmpfs, or nothing when this process may not mount one.
struct SmallDisk {
  explicit SmallDisk(const fs::path& at, const char* size) : path(at) {
    fs::create_directories(at);
    std::string options = std::string("size=") + size;
    mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  fs::path path;
  bool mounted = false;
};

bool make_mp4(const fs::path& p) {
  return ffmpeg_clip(p, with(tiny_av, {"-c:v", "libx264", "-g", "12", "-c:a", "aac"}));
}

std::size_t entries_in(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

// A folder whose name holds a byte that is not UTF-8: every tool is
// handed the path's own bytes (a repaired name is another file, so a
// transport stream's packets would not be found), and a part that fails
// is deleted where it was written, not at the name the result shows.
TEST(ExportPart, AFolderNamedInBytesThatAreNotUtf8) {
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> codecs;
    const char* alteration;  // applied as the proof begins; null: none
  };
  const Case cases[] = {
      {"transport stream", "clip.mts", {"-c:v", "libx264", "-g", "12", "-c:a", "aac", "-f", "mpegts"}, nullptr},
      {"QuickTime", "clip.mov", {"-c:v", "libx264", "-g", "12", "-c:a", "aac"}, nullptr},
      {"QuickTime altered", "clip.mov", {"-c:v", "libx264", "-g", "12", "-c:a", "aac"}, "byte_flipped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    const fs::path folder = dir / "dir\xff";
    fs::create_directories(folder);
    const auto source = folder / c.file;
    ASSERT_TRUE(ffmpeg_clip(source, with(tiny_av, c.codecs)));
    std::string altered = "not altered";
    app::Handle handle{[&](std::string_view, const json::Value& p) {
      if (!c.alteration || altered != "not altered" || p["phase"] != "verify") return;
      std::lock_guard<std::mutex> hold(export_::CURRENT_OUTPUT.lock);
      altered = testing_export::alter(c.alteration, export_::CURRENT_OUTPUT.path.value_or(""));
    }};
    auto r = export_::export_part(handle, PartJob{"p", source.string(), 1, 2.5, ""}, (folder / "out").string(), 0);
    if (!c.alteration) {
      // The result shows the name repaired; the file is at its own bytes.
      EXPECT_TRUE(r.ok) << json::dump(export_::to_json(r));
      EXPECT_FALSE(r.error.has_value());
      EXPECT_EQ(entries_in(folder / "out"), 1u);
      continue;
    }
    EXPECT_EQ(altered, "");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.deleted);
    EXPECT_FALSE(r.output.has_value());
    EXPECT_EQ(entries_in(folder / "out"), 0u) << "the failed part was left";
  }
}

TEST(ExportPart, FullDiskFailsCleanly) {
  support::TempDir dir;
  auto source = dir / "clip.mp4";
  ASSERT_TRUE(make_mp4(source));
  SmallDisk disk(dir / "small", "24k");
  if (!disk.mounted) GTEST_SKIP() << "no permission to mount a tmpfs here";
  const auto digest = support::file_digest(source);
  auto r = export_::export_part(app::Handle{}, PartJob{"p", source.string(), 1, 3, ""}, disk.path.string(), 0);
  EXPECT_EQ(support::file_digest(source), digest) << "the source changed";
  EXPECT_FALSE(r.ok);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_FALSE(r.error->empty());
  EXPECT_FALSE(r.output.has_value());
  EXPECT_EQ(entries_in(disk.path), 0u) << "a half-written part was left";
}

// Cancels from inside the event sender on the first event of a phase, so
// the cancel lands while that phase runs.
struct CancelOn {
  std::string phase;
  app::Handle handle() {
    return app::Handle{[this](std::string_view, const json::Value& p) {
      if (p.contains("phase") && p["phase"] == phase && !done.exchange(true)) export_::cancel_export();
    }};
  }
  std::atomic<bool> done{false};
};

TEST(ExportPart, CancelLeavesNoFile) {
  for (const char* phase : {"copy", "verify"}) {
    SCOPED_TRACE(phase);
    support::TempDir dir;
    auto source = dir / "clip.mp4";
    ASSERT_TRUE(make_mp4(source));
    CancelOn cancel{phase};
    export_::CANCEL = false;
    const auto digest = support::file_digest(source);
    auto r = export_::export_part(cancel.handle(), PartJob{"p", source.string(), 0, 4, ""}, (dir / "out").string(), 0);
    export_::CANCEL = false;
    EXPECT_EQ(support::file_digest(source), digest) << "the source changed";
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Cancelled");
    EXPECT_FALSE(r.output.has_value());
    EXPECT_EQ(entries_in(dir / "out"), 0u);
  }
}

TEST(ExportPart, AbortAndCleanDeletesTheFileBeingWritten) {
  support::TempDir dir;
  auto half = dir / "half.mov";
  support::write_file(half, "half written");
  export_::set_current_output(half.string());
  export_::abort_and_clean();
  export_::CANCEL = false;
  EXPECT_FALSE(fs::exists(half));
  std::lock_guard<std::mutex> hold(export_::CURRENT_OUTPUT.lock);
  EXPECT_FALSE(export_::CURRENT_OUTPUT.path.has_value());
}

TEST(ExportParts, RunStopsAfterACancelAndRefusesACard) {
  support::TempDir dir;
  auto source = dir / "clip.mp4";
  ASSERT_TRUE(make_mp4(source));
  testing_export::Recorder rec;
  CancelOn cancel{"copy"};
  app::Handle both{[&](std::string_view name, const json::Value& p) {
    rec.handle().send_event(name, p);
    cancel.handle().send_event(name, p);
  }};
  export_::ExportJob job{{PartJob{"a", source.string(), 0, 2, ""}, PartJob{"b", source.string(), 2, 4, ""}},
                         (dir / "out").string(), std::nan("")};
  const auto digest = support::file_digest(source);
  auto results = export_::export_parts(both, job);
  EXPECT_EQ(support::file_digest(source), digest) << "the source changed";
  ASSERT_TRUE(results.has_value());
  ASSERT_EQ(results->size(), 1u);
  EXPECT_EQ((*results)[0].error, "Cancelled");
  std::size_t result_events = 0;
  for (const auto& e : rec.taken()) result_events += e.name == "export-result";
  EXPECT_EQ(result_events, 1u);

  auto empty = export_::export_parts(app::Handle{}, export_::ExportJob{{}, (dir / "out").string(), 0});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  SmallDisk card(dir / "CARD", "1m");
  if (!card.mounted) GTEST_SKIP() << "no permission to mount a tmpfs here";
  fs::create_directories(card.path / "PRIVATE/M4ROOT");
  job.out_dir = (card.path / "parts").string();
  auto refused = export_::export_parts(rec.handle(), job);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "The chosen folder is on a camera card. Save the parts to another drive, so the card stays exactly as "
            "the camera wrote it.");
  EXPECT_FALSE(fs::exists(card.path / "parts"));
}

// Each part's result goes through the same sender as its progress: in
// order after it, and a sender that fails on a result stops nothing.
TEST(ExportParts, ResultsFollowTheirProgressAndAFailingSenderIsIgnored) {
  support::TempDir dir;
  auto source = dir / "clip.mp4";
  ASSERT_TRUE(make_mp4(source));
  testing_export::Recorder rec;
  app::Handle throwing{[&](std::string_view name, const json::Value& p) {
    rec.handle().send_event(name, p);
    if (name == "export-result") throw std::runtime_error("the page is gone");
  }};
  export_::ExportJob job{{PartJob{"a", source.string(), 0, 1, ""}, PartJob{"b", source.string(), 1, 2, ""}},
                         (dir / "out").string(), 0};
  const auto digest = support::file_digest(source);
  auto results = export_::export_parts(throwing, job);
  ASSERT_TRUE(results.has_value()) << results.error();
  EXPECT_EQ(support::file_digest(source), digest) << "the source changed";
  ASSERT_EQ(results->size(), 2u);
  std::vector<std::string> seen;  // "id phase" or "id result"
  for (const auto& e : rec.taken()) {
    const auto id = e.payload["id"].get<std::string>();
    seen.push_back(id + (e.name == "export-result" ? " result" : " " + e.payload["phase"].get<std::string>()));
  }
  ASSERT_FALSE(seen.empty());
  std::vector<std::string> order;  // the sequence without repeats
  for (const auto& s : seen)
    if (order.empty() || order.back() != s) order.push_back(s);
  const std::vector<std::string> want_ends = {"a done", "a result", "b prepare"};
  auto at = std::search(order.begin(), order.end(), want_ends.begin(), want_ends.end());
  EXPECT_NE(at, order.end()) << ::testing::PrintToString(order);
  EXPECT_EQ(order.back(), "b result");
}

TEST(ExportParts, ASecondRunWhileOneGoesIsRefused) {
  support::TempDir dir;
  auto source = dir / "clip.mp4";
  ASSERT_TRUE(make_mp4(source));
  std::optional<std::string> second;
  export_::ExportJob job{{PartJob{"a", source.string(), 0, 1, ""}}, (dir / "out").string(), 0};
  // The page's second click arrives while the first part is being prepared.
  app::Handle handle{[&](std::string_view, const json::Value& p) {
    if (!second && p.contains("phase") && p["phase"] == "prepare") {
      auto refused = export_::export_parts(app::Handle{}, job);
      second = refused ? "accepted" : refused.error();
    }
  }};
  auto first = export_::export_parts(handle, job);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size(), 1u);
  EXPECT_EQ(second, "An export is already running.");
  // Once the first has ended, the next run goes ahead.
  EXPECT_TRUE(export_::export_parts(app::Handle{}, export_::ExportJob{{}, (dir / "out").string(), 0}).has_value());
}

// The kelvane executable in self-test mode.
int run_kelvane(const std::string& selftest, std::string* out, std::string* err,
                const char* test_quit = nullptr) {
  ::setenv("KELVANE_SELFTEST", selftest.c_str(), 1);
  if (test_quit) ::setenv("KELVANE_TEST_QUIT", test_quit, 1);
  int code = support::run({(support::bin_dir() / "kelvane").string()}, out, err);
  ::unsetenv("KELVANE_SELFTEST");
  ::unsetenv("KELVANE_TEST_QUIT");
  return code;
}

TEST(SelfTest, ExitCodesAndLines) {
  support::TempDir dir;
  auto source = dir / "clip.mov";
  ASSERT_TRUE(ffmpeg_clip(source, with(tiny_av, {"-c:v", "libx264", "-g", "12", "-c:a", "aac"})));
  std::string out, err;
  const auto digest = support::file_digest(source);
  EXPECT_EQ(run_kelvane(source.string() + "|2|3|" + (dir / "out").string(), &out, &err), 0) << out << err;
  EXPECT_EQ(support::file_digest(source), digest) << "the source changed";
  EXPECT_EQ(out.rfind("CLIP {", 0), 0u) << out;
  EXPECT_NE(out.find("\nRESULT {\"id\":\"selftest\",\"ok\":true"), std::string::npos) << out;
  EXPECT_NE(out.find("\nSECONDS "), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "out/selftest.mov"));

  struct Case {
    const char* name;
    std::string value;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {"three pieces", "a|1|2", 2, "KELVANE_SELFTEST must be source|in|out|outdir\n"},
      {"five pieces", "a|b|1|2|/tmp/x", 2, "KELVANE_SELFTEST must be source|in|out|outdir\n"},
      {"empty", "", 2, "KELVANE_SELFTEST must be source|in|out|outdir\n"},
      {"missing source", (dir / "nope.mov").string() + "|1|2|/tmp/x", 1, "probe failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out.clear();
    err.clear();
    EXPECT_EQ(run_kelvane(c.value, &out, &err), c.code);
    EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
    EXPECT_EQ(out, "");
  }
}

TEST(SelfTest, AnExitItDidNotAskForIsAFailure) {
  support::TempDir dir;
  auto source = dir / "clip.mov";
  ASSERT_TRUE(ffmpeg_clip(source, with(tiny_av, {"-c:v", "libx264", "-g", "12", "-c:a", "aac"})));
  std::string out, err;
  // The test-quit timer fires before the export can end.
  const auto digest = support::file_digest(source);
  EXPECT_EQ(run_kelvane(source.string() + "|0|4|" + (dir / "out").string(), &out, &err, "0"), 1);
  EXPECT_EQ(support::file_digest(source), digest) << "the source changed";
  EXPECT_FALSE(fs::exists(dir / "out/selftest.mov"));
}

// kelvane hands the export to the program beside it in its own place
// (same process, same environment), and says so when it isn't there.
TEST(SelfTest, TheExportProgramTakesTheProcessOver) {
  support::TempDir dir;
  const auto kelvane = dir / "kelvane";
  fs::copy_file(support::bin_dir() / "kelvane", kelvane);
  std::string out, err;
  ::setenv("KELVANE_SELFTEST", "a|1|2|b", 1);
  EXPECT_EQ(support::run({kelvane.string()}, &out, &err), 1);
  EXPECT_EQ(err, "Could not start kelvane-export: it is not in this program's folder\n");
  EXPECT_EQ(out, "");

  // A stand-in that tells its parent and what it was given: the test
  // itself is the parent only when kelvane's process became the program.
  support::write_file(dir / "kelvane-export", "#!/bin/sh\necho \"$PPID|$KELVANE_SELFTEST|$#\"\nexit 7\n");
  support::make_executable(dir / "kelvane-export");
  out.clear();
  EXPECT_EQ(support::run({kelvane.string()}, &out, &err), 7);
  ::unsetenv("KELVANE_SELFTEST");
  EXPECT_EQ(out, std::to_string(::getpid()) + "|a|1|2|b|0\n");
}

// Files written by real cameras and tools, when ../shared/media is there.
struct RealFile {
  const char* name;
  const char* file;
  double in, out;
  bool good;
  std::string finding;  // for a part that is not good: in its problem or a note
};
void PrintTo(const RealFile& f, std::ostream* os) { *os << f.name; }

class RealFilePart : public ::testing::TestWithParam<RealFile> {};

TEST_P(RealFilePart, IsJudgedRightly) {
  const auto& c = GetParam();
  auto source = support::shared_media(c.file);
  if (!source) GTEST_SKIP() << "../shared/media is absent";
  auto before = support::read_file(*source);
  support::TempDir dir;
  auto r = export_::export_part(app::Handle{}, PartJob{"p", source->string(), c.in, c.out, ""}, dir.path.string(), 0);
  EXPECT_EQ(support::read_file(*source), before);
  if (c.good) {
    expect_good(r);
    return;
  }
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.deleted);
  EXPECT_EQ(entries_in(dir.path), 0u);
  std::string findings = r.problem.value_or("");
  for (const auto& check : r.checks) findings += " | " + check.note.value_or("");
  EXPECT_NE(findings.find(c.finding), std::string::npos) << findings;
}

INSTANTIATE_TEST_SUITE_P(
    SharedMedia, RealFilePart,
    ::testing::Values(
        RealFile{"mov_timecode_track", "VideoAndTimecodeTrack_29_97i_Start-00-00-00-00.mov", 0.1, 0.2, true, ""},
        RealFile{"d10_mxf", "d10_qt_klv_sample.mxf", 0.1, 0.3, true, ""},
        // No index table, and a sequence header only before its first
        // picture: every part starts there, and is read from there.
        RealFile{"mxf_without_index", "freeMXF-mxf1.mxf", 2, 4, true, ""},
        RealFile{"sony_avchd", "Sony_ILCE-7M3_A7M3.mts", 0.1, 0.3, true, ""}),
    [](const ::testing::TestParamInfo<RealFile>& info) { return std::string(info.param.name); });

}  // namespace
