/*
 * Fills media records by hand, turns them into JSON with to_json and dump, and compares the result
 * with literal text. Because whole strings are compared, key names, key order and number format
 * are all fixed, and adding or moving a key means changing the text here. Only the test for
 * non-finite numbers looks for fragments instead. Fields a test leaves unset show their defaults
 * in the output. No clip is read, and the tests share no state.
 */
#include "media/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using json::dump;

TEST(MediaRecords, VideoInfoKeysInOrder) {
  media::VideoInfo v;
  v.codec = "H.264";
  v.codec_name = "h264";
  v.width = 1920;
  v.height = 1080;
  v.display_aspect = "16:9";
  // Floating-point operands matter: integer division would give 1 instead of 1.7777777777777777.
  v.display_ratio = 1920.0 / 1080.0;
  v.pix_fmt = "yuv422p10le";
  v.bit_depth = 10;
  v.chroma = "4:2:2";
  // A whole number in a double field is still written with a fraction, as 25.0.
  v.fps = 25;
  v.fps_label = "25";
  v.scan = "Progressive";
  v.color_range = "tv";
  EXPECT_EQ(dump(media::to_json(v)),
            R"({"codec":"H.264","codecName":"h264","profile":null,"width":1920,"height":1080,"sampleAspect":"1:1",)"
            R"("displayAspect":"16:9","displayRatio":1.7777777777777777,"anamorphic":false,"pixFmt":"yuv422p10le",)"
            R"("bitDepth":10,"chroma":"4:2:2","fps":25.0,"fpsLabel":"25","scan":"Progressive","colorPrimaries":null,)"
            R"("colorTransfer":null,"colorSpace":null,"colorRange":"tv","bitRate":null})");
}

// JSON has no notation for NaN or infinity, so to_json and dump must end up with null for both;
// the key itself stays.
TEST(MediaRecords, NotFiniteFloatsAreNull) {
  media::VideoInfo v;
  v.display_ratio = std::numeric_limits<double>::quiet_NaN();
  v.fps = std::numeric_limits<double>::infinity();
  const auto j = dump(media::to_json(v));
  EXPECT_NE(j.find(R"("displayRatio":null)"), std::string::npos) << j;
  EXPECT_NE(j.find(R"("fps":null)"), std::string::npos) << j;
}

TEST(MediaRecords, AudioInfoKeysInOrder) {
  // Filled by position, so reordering the fields of AudioInfo would change what these values mean.
  media::AudioInfo a{"PCM signed 24-bit little-endian", "pcm_s24le", 2, 48000, 24};
  EXPECT_EQ(dump(media::to_json(a)),
            R"({"codec":"PCM signed 24-bit little-endian","codecName":"pcm_s24le","channels":2,"sampleRate":48000,"bits":24})");
}

// Unset values are written as null, not left out, so a reader finds the same keys for any camera.
TEST(MediaRecords, EmptyCameraHasAllEightKeysNull) {
  EXPECT_EQ(dump(media::to_json(media::Camera{})),
            R"({"make":null,"model":null,"gamma":null,"gamut":null,"iso":null,"whiteBalance":null,"codec":null,"source":null})");
}

TEST(MediaRecords, TimecodeKeysInOrderWithoutTrackFields) {
  media::Timecode t;
  t.start_counter = 107892;
  t.counter_rate = 30000.0 / 1001.0;
  t.num_frames = 30;
  t.drop_frame = true;
  t.start = "01:00:00;00";
  t.source = "Timecode track";
  // Set on purpose: the stream index must not show up in the JSON even when it has a value.
  t.tmcd_stream = 2;
  EXPECT_EQ(dump(media::to_json(t)),
            R"({"startCounter":107892,"counterRate":29.97002997002997,"numFrames":30,"dropFrame":true,)"
            R"("startOffset":0.0,"start":"01:00:00;00","source":"Timecode track"})");
}

TEST(MediaRecords, TcAtKeysInOrder) {
  // A negative counter keeps its sign, and the text is written as stored, not worked out from the
  // counter.
  EXPECT_EQ(dump(media::to_json(media::TcAt{-1, "00:00:00:00"})), R"({"counter":-1,"text":"00:00:00:00"})");
}

TEST(MediaRecords, ClipInfoKeysInOrder) {
  media::ClipInfo c;
  c.path = "/card/C0001.MXF";
  c.name = "C0001.MXF";
  c.folder = "/card";
  c.extension = "MXF";
  c.size = 1234;
  c.format_name = "mxf";
  c.operational_pattern = "OP1a";
  c.duration = 2;
  // The missing bit depth must appear as "bits":null inside the array element.
  c.audio.push_back({"PCM", "pcm_s24le", 1, 48000, std::nullopt});
  c.other_streams = {"Timecode track"};
  c.warnings = {"No video track found."};
  // An absent video or timecode is a plain null, whereas camera is an object even when nothing in
  // it is known. The container was left unset and shows its default, "?".
  EXPECT_EQ(dump(media::to_json(c)),
            R"({"path":"/card/C0001.MXF","name":"C0001.MXF","folder":"/card","extension":"MXF","size":1234,)"
            R"("container":"?","formatName":"mxf","operationalPattern":"OP1a","duration":2.0,"bitRate":null,)"
            R"("created":null,"video":null,"audio":[{"codec":"PCM","codecName":"pcm_s24le","channels":1,)"
            R"("sampleRate":48000,"bits":null}],"otherStreams":["Timecode track"],"timecode":null,)"
            R"("camera":{"make":null,"model":null,"gamma":null,"gamut":null,"iso":null,"whiteBalance":null,)"
            R"("codec":null,"source":null},"keyframeInterval":null,"allIntra":false,"hasBFrames":false,)"
            R"("warnings":["No video track found."]})");
}

}  // namespace
