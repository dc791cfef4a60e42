#include "export/copy.h"
#include "export/state.h"

#include "helpers.h"
#include "recording.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

namespace {

using namespace export_;
using namespace testing_export;
using support::TempDir;

json::Value streams_of(std::initializer_list<std::pair<const char*, const char*>> types_and_codecs) {
  json::Value streams = json::Value::array();
  for (auto [type, codec] : types_and_codecs) {
    json::Value s = json::Value::object();
    s["codec_type"] = type;
    if (codec) s["codec_name"] = codec;
    streams.push_back(s);
  }
  return streams;
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

TEST(ExportCopy, ArgumentLists) {
  const auto h264_aac = streams_of({{"video", "h264"}, {"audio", "aac"}});
  const auto three = streams_of({{"video", "h264"}, {"audio", "aac"}, {"data", nullptr}});
  const auto pcm = streams_of({{"video", "mpeg2video"}, {"audio", "pcm_s16le"}, {"audio", "pcm_s24le"}});
  const std::string head = "-nostdin -v error -progress pipe:1 ";
  const std::string copy = "-copy_unknown -c copy -map_metadata 0";
  const std::string reach = " -max_interleave_delta 100000";  // QuickTime parts only
  const std::string queue = " -thread_queue_size 4 ";           // each input of a source read twice
  // A QuickTime data track, or stills after the first video, start with
  // the part, each sample ending where it ends in the source.
  const std::string carried = "setts=pts=max(PTS\\,0):dts=max(DTS\\,0):duration=max(DURATION+min(PTS\\,0)\\,1)";
  // A data track that lasts into the part leaves out the samples that end before it.
  const std::string ended_before = "noise=drop=lte(pts+duration\\,0)*gt(duration\\,0)";
  const std::string data_start = " -bsf:d:0 " + carried;
  const auto two_videos = streams_of({{"video", "h264"}, {"video", "mjpeg"}});
  auto tmcd_and_data = streams_of({{"video", "h264"}, {"data", nullptr}, {"data", nullptr}});
  tmcd_and_data[1]["codec_tag_string"] = "tmcd";
  // Gives the video streams these time bases, in order, and the frame rate.
  const auto timed = [](CopyPlan& p, const char* base, double fps, const char* second = nullptr) {
    p.frame_rate = fps;
    int n = 0;
    for (auto& s : p.streams)
      if (s["codec_type"] == "video") s["time_base"] = n++ == 0 || !second ? base : second;
  };
  struct Case {
    const char* name;
    CopyPlan plan;
    std::string want;
  };
  auto plan = [](double s, double e, double d, json::Value streams, std::string ext) {
    CopyPlan p;
    p.source = "/in/src." + ext;
    p.output = "/out/part." + ext;
    p.cut_start = s;
    p.cut_end = e;
    p.duration = d;
    p.streams = std::move(streams);
    p.extension = std::move(ext);
    return p;
  };
  auto with_tc = [](CopyPlan p, bool tmcd) {
    p.timecode = "10:00:00:00";
    p.timecode_from_tmcd = tmcd;
    return p;
  };
  auto with = [](CopyPlan p, auto change) {
    change(p);
    return p;
  };
  const Case cases[] = {
      {"from 0: no seek, no second input", plan(0, 4, 10, h264_aac, "mov"),
       head + "-i /in/src.mov -t 3.999900 -map 0 " + copy +
           " -bsf:v noise=drop=gte(pts*tb\\,3.999900)" + reach + " -y /out/part.mov"},
      {"from 0.05 with AAC", plan(0.05, 4, 10, h264_aac, "mov"),
       head + "-ss 0.050000" + queue + "-i /in/src.mov" + queue + "-itsoffset -0.050000 -i /in/src.mov -t 3.949900 " +
           "-map 0:0 -map 1:1 " +
           copy + " -bsf:v noise=drop=gte(pts*tb\\,3.949900)" + reach + " -y /out/part.mov"},
      {"from 12.5, AAC in stream 1 of 3", plan(12.5, 14.5, 20, three, "mov"),
       head + "-ss 12.500000" + queue + "-i /in/src.mov -ss 12.400000" + queue +
           "-itsoffset -0.100000 -i /in/src.mov -t 1.999900 " +
           "-map 0:0 -map 1:1 -map 0:2 " + copy + " -bsf:v noise=drop=gte(pts*tb\\,1.999900)" + data_start +
           reach + " -y /out/part.mov"},
      {"PCM sound only", plan(2, 3, 10, pcm, "mxf"),
       head + "-ss 2.000000 -i /in/src.mxf -t 0.999900 -map 0 " + copy +
           " -bsf:v noise=drop=gte(pts*tb\\,0.999900) -y /out/part.mxf"},
      {"to the clip's end", plan(2, 9.9995, 10, pcm, "mxf"),
       head + "-ss 2.000000 -i /in/src.mxf -t 8.999500 -map 0 " + copy + " -y /out/part.mxf"},
      {"MTS with timecode", with_tc(plan(2, 10, 10, pcm, "MTS"), false),
       head + "-ss 2.000000 -i /in/src.MTS -t 9.000000 -map 0 " + copy + " -timecode 10:00:00:00 -y /out/part.MTS"},
      {"MTS of 192-byte packets", with(plan(0, 10, 10, pcm, "MTS"), [](CopyPlan& p) { p.packets_192 = true; }),
       head + "-i /in/src.MTS -t 11.000000 -map 0 " + copy + " -mpegts_m2ts_mode 1 -y /out/part.MTS"},
      {"MXF timecode from a tmcd track", with_tc(plan(0, 10, 10, pcm, "mxf"), true),
       head + "-i /in/src.mxf -t 11.000000 -map 0 " + copy + " -y /out/part.mxf"},
      {"MOV with timecode", with_tc(plan(0, 10, 10, pcm, "MOV"), false),
       head + "-i /in/src.MOV -t 11.000000 -map 0 " + copy + reach + " -y /out/part.MOV"},
      {"MP4 with a timecode track", with(plan(0, 10, 10, three, "mp4"), [](CopyPlan& p) { p.brand = "isom"; }),
       head + "-i /in/src.mp4 -t 11.000000 -map 0 " + copy + data_start + reach + " -f mov -brand isom -y /out/part.mp4"},
      // The mp4 muxer has no tag for PCM: such a part is written as
      // QuickTime, under the source's brand.
      {"MP4 with PCM and no data track",
       with(plan(0, 10, 10, streams_of({{"video", "h264"}, {"audio", "pcm_s16be"}}), "mp4"),
            [](CopyPlan& p) { p.brand = "XAVC"; }),
       head + "-i /in/src.mp4 -t 11.000000 -map 0 " + copy + reach + " -f mov -brand XAVC -y /out/part.mp4"},
      {"M4V with a data track and no brand", plan(0, 10, 10, three, "M4V"),
       head + "-i /in/src.M4V -t 11.000000 -map 0 " + copy + data_start + reach + " -f mov -y /out/part.M4V"},
      // A phone's 1/600: the part keeps the scale, and the limit is given in
      // its ticks (3.9999 s is 2399.94); the last packet decoded lasts until
      // the cut's end.
      {"phone time base", with(plan(0, 4, 10, h264_aac, "mov"), [&](CopyPlan& p) { timed(p, "1/600", 30); }),
       head + "-i /in/src.mov -t 3.999900 -map 0 " + copy +
           " -video_track_timescale 600 -bsf:v noise=drop=gte(pts\\,2400),"
           "setts=pts=PTS:dts=DTS:duration=max(1\\,2400-DTS-if(gt(STARTPTS\\,0)\\,STARTPTS-STARTDTS\\,0))" +
           reach + " -y /out/part.mov"},
      // A reader that hands some decode times after their presentation
      // times (40 ticks): every decode time moves back by as much, and the
      // last packet still lasts until the cut's end.
      {"decode times handed late",
       with(plan(0, 4, 10, h264_aac, "mov"), [&](CopyPlan& p) { timed(p, "1/600", 30); p.decode_lead = 40.0 / 600; }),
       head + "-i /in/src.mov -t 3.999900 -map 0 " + copy +
           " -video_track_timescale 600 -bsf:v noise=drop=gte(pts\\,2400),setts=pts=PTS:dts=(DTS-40):"
           "duration=max(1\\,2400-(DTS-40)-if(gt(STARTPTS\\,0)\\,STARTPTS-(STARTDTS-40)\\,0))" +
           reach + " -y /out/part.mov"},
      {"decode times handed late, to the clip's end",
       with(plan(0, 10, 10, h264_aac, "mov"), [&](CopyPlan& p) { timed(p, "1/600", 30); p.decode_lead = 40.0 / 600; }),
       head + "-i /in/src.mov -t 11.000000 -map 0 " + copy +
           " -video_track_timescale 600 -bsf:v setts=pts=PTS:dts=(DTS-40):duration=max(DURATION\\,20)" + reach +
           " -y /out/part.mov"},
      // Two video time bases: one scale both are exact in.
      {"two video time bases", with(plan(0, 10, 10, two_videos, "mp4"), [&](CopyPlan& p) { timed(p, "1/600", 25, "1/90000"); }),
       head + "-i /in/src.mp4 -t 11.000000 -map 0 " + copy +
           " -video_track_timescale 90000 -bsf:v setts=pts=PTS:dts=DTS:duration=max(DURATION\\,3600)" +
           " -bsf:v:1 setts=pts=PTS:dts=DTS:duration=max(DURATION\\,3600)," + carried +
           reach + " -y /out/part.mp4"},
      // A second picture track that ends a second into the part (a motion
      // photo's still): its last picture lasts until there.
      {"a still track that ends early",
       with(plan(0, 4, 10, two_videos, "mp4"),
            [&](CopyPlan& p) {
              timed(p, "1/600", 30);
              p.streams[1]["codec_name"] = "h264";
              p.streams[1]["start_time"] = "0.000000";
              p.streams[1]["duration"] = "1.000000";
            }),
       head + "-i /in/src.mp4 -t 3.999900 -map 0 " + copy +
           " -video_track_timescale 600 -bsf:v noise=drop=gte(pts\\,2400),"
           "setts=pts=PTS:dts=DTS:duration=max(1\\,2400-DTS-if(gt(STARTPTS\\,0)\\,STARTPTS-STARTDTS\\,0))"
           " -bsf:v:1 noise=drop=gte(pts\\,600),"
           "setts=pts=PTS:dts=DTS:duration=max(1\\,600-DTS-if(gt(STARTPTS\\,0)\\,STARTPTS-STARTDTS\\,0))" +
           reach + " -y /out/part.mp4"},
      // An MXF part's muxer keeps the source's time base: the limit stays in seconds.
      {"MXF with a time base", with(plan(2, 3, 10, pcm, "mxf"), [&](CopyPlan& p) { timed(p, "1/25", 25); }),
       head + "-ss 2.000000 -i /in/src.mxf -t 0.999900 -map 0 " + copy +
           " -bsf:v noise=drop=gte(pts*tb\\,0.999900) -y /out/part.mxf"},
      // A second video track of stills (a codec of whole pictures) starts
      // with the part, after the picture limit every video track has.
      {"stills track", with(plan(0, 4, 10, streams_of({{"video", "h264"}, {"video", "mjpeg"}}), "mp4"),
                            [](CopyPlan&) {}),
       head + "-i /in/src.mp4 -t 3.999900 -map 0 " + copy + " -bsf:v noise=drop=gte(pts*tb\\,3.999900)" +
           " -bsf:v:1 noise=drop=gte(pts*tb\\,3.999900)," + carried + reach +
           " -y /out/part.mp4"},
      // A camera's data of a sample a frame, which lasts into the part: the
      // samples of the pictures decoded before the part's first are left out.
      {"data that lasts into the part",
       with(plan(12.5, 14.5, 20, three, "mov"),
            [](CopyPlan& p) {
              p.streams[2]["start_time"] = "0.000000";
              p.streams[2]["duration"] = "20.000000";
            }),
       head + "-ss 12.500000" + queue + "-i /in/src.mov -ss 12.400000" + queue +
           "-itsoffset -0.100000 -i /in/src.mov -t 1.999900 " + "-map 0:0 -map 1:1 -map 0:2 " + copy +
           " -bsf:v noise=drop=gte(pts*tb\\,1.999900) -bsf:d:0 " + ended_before + "," + carried + reach +
           " -y /out/part.mov"},
      // A camera's timecode track keeps its time; other data starts with the part.
      {"timecode and data", plan(0, 10, 10, tmcd_and_data, "mov"),
       head + "-i /in/src.mov -t 11.000000 -map 0 " + copy + " -bsf:d:1 " + carried + reach + " -y /out/part.mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(joined(ffmpeg_args(c.plan)), c.want);
  }
  EXPECT_EQ(compressed_audio_streams(streams_of({{"audio", nullptr}, {"audio", "pcm_s16be"}, {"video", "aac"}})),
            std::vector<std::size_t>{0});
}

TEST(ExportCopy, ProgressLines) {
  struct Case {
    const char* line;
    double length;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"out_time_us=500000", 2.0, 0.25},  {"out_time_us= 3000000 ", 2.0, 1.0}, {"out_time_us=-5", 2.0, 0.0},
      {"out_time_us=N/A", 2.0, {}},       {"out_time_us=", 2.0, {}},          {"out_time_ms=500000", 2.0, {}},
      {"out_time_us=1000", 0.0, 1.0},     {"out_time_us=500", 0.0, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(progress_fraction(c.line, c.length), c.want);
  }
}

struct FakeRun {
  Result<void> result;
  std::vector<Event> events;
};

FakeRun run_fake(const std::string& body, double length = 2.0) {
  TempDir dir;
  Recorder rec;
  auto tool = script(dir / "ffmpeg", body);
  CANCEL = false;
  auto result = run_ffmpeg_with(tool, length, rec.handle(), "p7", {});
  return {result, rec.taken()};
}

TEST(ExportCopy, FakeFfmpegProgressAndErrors) {
  auto progress = run_fake(
      "printf 'frame=1\\nout_time_us=N/A\\nout_time_us=-40000\\r\\nout_time_us=1000000\\nout_time_us=9000000\\n"
      "progress=end\\n'; echo noise >&2");
  ASSERT_TRUE(progress.result) << progress.result.error();
  ASSERT_EQ(progress.events.size(), 3u);
  const double want[] = {0.0, 0.5, 1.0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(progress.events[i].name, "export-progress");
    EXPECT_EQ(json::dump(progress.events[i].payload),
              json::dump(json::Value{{"id", "p7"}, {"phase", "copy"}, {"fraction", want[i]}}));
  }
  struct Case {
    const char* name;
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      {"four lines", "printf 'w\\nx\\ny\\nz\\n' >&2; exit 1", "z | y | x"},
      {"one line", "echo 'only' >&2; exit 1", "only"},
      {"blank lines after the message", "printf 'a\\nb\\n\\nc\\n\\n\\n' >&2; exit 1", "c | b | a"},
      // A failure always has a reason: how ffmpeg ended, when it said nothing.
      {"nothing said", "exit 1", "ffmpeg failed with exit code 1 and gave no reason"},
      {"killed by a signal", "echo 'dying' >&2; kill -9 $$", "dying"},
      {"killed without a word", "kill -9 $$",
       "ffmpeg was ended from outside (signal 9: Killed) before the part was complete"},
      {"not UTF-8", "printf 'bad \\377\\n' >&2; exit 1", "ffmpeg failed with exit code 1 and gave no reason"},
      // A part ffmpeg's MXF writer can't write is said so in words.
      {"MXF sound first",
       "printf 'Error writing trailer of p.mxf: Invalid data found when processing input\\n"
       "[mxf @ 0x5] Received non-video packet before header has been written\\n' >&2; exit 1",
       "This MXF clip can't be cut without re-encoding: its sound comes before its first picture, and ffmpeg writes "
       "MXF only from a picture on. No part was written."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = run_fake(c.body);
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error(), c.want);
  }
  std::lock_guard<std::mutex> hold(RUNNING.lock);
  EXPECT_FALSE(RUNNING.pid);
}

TEST(ExportCopy, MissingFfmpegCannotStart) {
  Recorder rec;
  auto got = run_ffmpeg_with("/nonexistent/ffmpeg", 1, rec.handle(), "p", {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Could not start ffmpeg: No such file or directory");
}

// A cancel ends the sleeping ffmpeg at once with SIGTERM; the copy reports
// "Cancelled" although ffmpeg's status is a failure, and leaves no id behind.
TEST(ExportCopy, CancelEndsARunningFfmpeg) {
  TempDir dir;
  Recorder rec;
  auto tool = script(dir / "ffmpeg", "echo started > \"$0.started\"; exec sleep 30");
  CANCEL = false;
  auto start = std::chrono::steady_clock::now();
  auto copy = std::async(std::launch::async, [&] { return run_ffmpeg_with(tool, 1, rec.handle(), "p", {}); });
  while (!support::fs::exists(dir / "ffmpeg.started")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  CANCEL = true;
  terminate_running();
  auto got = copy.get();
  CANCEL = false;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  std::lock_guard<std::mutex> hold(RUNNING.lock);
  EXPECT_FALSE(RUNNING.pid);
}

// A cancel that arrives before ffmpeg has started is not lost.
TEST(ExportCopy, CancelBeforeTheStartEndsFfmpegToo) {
  TempDir dir;
  Recorder rec;
  auto tool = script(dir / "ffmpeg", "exec sleep 30");
  CANCEL = true;
  auto start = std::chrono::steady_clock::now();
  auto got = run_ffmpeg_with(tool, 1, rec.handle(), "p", {});
  CANCEL = false;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
