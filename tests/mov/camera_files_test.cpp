// Camera-like sources (ffmpeg clips given a camera's boxes by the test's
// own writer), parts made with the export's exact ffmpeg arguments, and
// the restore and rebase on them, checked by ffprobe, mediainfo and the
// decoded frames.
#include "mov/camera_boxes.h"
#include "mov/tmcd.h"

#include "fixtures/mov_boxes.h"
#include "fixtures/mov_camera.h"
#include "fixtures/mov_tree.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <sstream>

namespace {

using support::fs::path;
using support::TempDir;

// The export engine's stream copy of [start, start + length).
void cut_part(const path& src, const std::string& start, const std::string& length, const path& out) {
  ASSERT_EQ(support::run({support::ffmpeg().string(), "-nostdin", "-v", "error", "-ss", start, "-i", src.string(),
                          "-t", length, "-map", "0", "-copy_unknown", "-c", "copy", "-map_metadata", "0",
                          out.string()}),
            0);
}

// One line per decoded frame of the first video stream: its checksum only.
std::vector<std::string> frame_sums(const std::vector<std::string>& input_args) {
  std::vector<std::string> sums;
  for (const auto& f : support::decode_frames(input_args, {"0:v:0"})) sums.push_back(f.hash);
  return sums;
}

std::string probe_timecode(const path& file) {
  std::string out;
  support::run({support::ffprobe().string(), "-v", "error", "-select_streams", "d:0", "-show_entries",
                "stream_tags=timecode", "-of", "default=nw=1:nk=1", file.string()},
               &out);
  return out;
}

std::string mediainfo_timecode(const path& file) {
  std::string out;
  support::run({"/usr/bin/mediainfo", "--Inform=Other;%TimeCode_FirstFrame%", file.string()}, &out);
  return out;
}

struct Clip {
  std::string rate;
  std::string timecode;
  bool sound = true;
};

// An ffmpeg clip made camera-like.
void make_source(const TempDir& dir, const Clip& clip, const fx::CameraLayout& layout, const path& out) {
  auto plain = dir / "plain.mov";
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=160x120:duration=4:rate=" + clip.rate};
  if (clip.sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=4"});
  args.insert(args.end(), {"-c:v", "libx264", "-g", "12", "-bf", "2"});
  if (clip.sound) args.insert(args.end(), {"-c:a", "pcm_s16le"});
  if (!clip.timecode.empty()) args.insert(args.end(), {"-timecode", clip.timecode});
  args.push_back(plain.string());
  ASSERT_TRUE(support::make_clip(args));
  ASSERT_EQ(fx::make_camera_like(plain, out, layout), "");
}

TEST(CameraFiles, RestoredPartCarriesTheCameraBoxesAndTheSameFrames) {
  TempDir dir;
  auto src = dir / "src.mov";
  make_source(dir, {"25", "10:00:00:00"}, {}, src);
  auto part = dir / "part.mov";
  cut_part(src, "1.92", "1", part);

  auto before = mov::camera_boxes_differences(src.string(), part.string(), std::nullopt);
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(before->empty());

  auto changes = mov::restore_camera_boxes(src.string(), part.string(), std::nullopt);
  ASSERT_TRUE(changes) << changes.error();
  for (const char* want : {"vide aperture sizes", "vide track user data", "vide language",
                           "timecode end trimmed to the picture", "meta", "udta", "top-level boxes"}) {
    EXPECT_NE(std::find(changes->begin(), changes->end(), want), changes->end()) << want;
  }
  auto after = mov::camera_boxes_differences(src.string(), part.string(), std::nullopt);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, mov::ChangeList{});

  auto frames = mov::rebase_single_tmcd(part.string());
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(*frames, std::optional<std::uint64_t>(48));
  EXPECT_EQ(probe_timecode(part), "10:00:01:23\n");
  EXPECT_EQ(mediainfo_timecode(part), "10:00:01:23\n");
  auto still = mov::camera_boxes_differences(src.string(), part.string(), std::nullopt);
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(*still, mov::ChangeList{});

  // GStreamer's demuxer and decoder read the rewritten part to its end.
  if (support::fs::exists("/usr/bin/gst-launch-1.0")) {
    std::string err;
    EXPECT_EQ(support::run({"/usr/bin/gst-launch-1.0", "-q", "filesrc", "location=" + part.string(), "!", "qtdemux",
                            "name=d", "d.video_0", "!", "h264parse", "!", "avdec_h264", "!", "fakesink"},
                           nullptr, &err),
              0)
        << err;
  }
  const auto part_frames = frame_sums({"-i", part.string()});
  ASSERT_GE(part_frames.size(), 25u);
  EXPECT_EQ(part_frames, frame_sums({"-ss", "1.92", "-i", src.string(), "-frames:v",
                                     std::to_string(part_frames.size())}));
}

// A data track whose one sample comes after the part's end (a phone's
// marker of the still picture's time) gets no track from the copy: the
// restore puts it back where it stood, its description kept, without a
// sample, under an ID of its own. Put back in another track's place, the
// kinds differ and the restore fails.
TEST(CameraFiles, ATrackTheCopyLeftOutIsPutBackEmpty) {
  TempDir dir;
  const auto src = dir / "src.mov", part = dir / "part.mov";
  ASSERT_TRUE(support::make_clip({"-f", "lavfi", "-i", "testsrc=size=160x120:duration=4:rate=25", "-f", "lavfi", "-i",
                                  "sine=sample_rate=48000:duration=4", "-c:v", "libx264", "-g", "25", "-c:a", "aac",
                                  "-timecode", "10:00:00:00", src.string()}));
  auto top = fx::parse_boxes(support::read_file(src));
  ASSERT_TRUE(top && !top->empty());
  fx::Box* marker = fx::track_of(top->back(), "tmcd");
  ASSERT_TRUE(marker && fx::make_marker(*marker, 3000));
  support::write_file(src, fx::write_boxes(*top));
  cut_part(src, "0", "2", part);
  const auto copied = support::read_file(part);
  // The part's streams, and the packets of its data streams.
  const auto streams = [&] {
    std::string out;
    support::run({support::ffprobe().string(), "-v", "error", "-count_packets", "-show_entries",
                  "stream=codec_type,nb_read_packets", "-of", "csv=p=0", part.string()},
                 &out);
    std::istringstream lines(out);
    std::string kinds;
    for (std::string line; std::getline(lines, line);)
      kinds += line.rfind("data", 0) == 0 ? line + " " : line.substr(0, line.find(',')) + " ";
    return kinds;
  };
  ASSERT_EQ(streams(), "video audio ");

  auto missing = mov::restore_camera_boxes(src.string(), part.string(), std::nullopt, 2);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The part has 2 tracks, the original 3");
  auto elsewhere = mov::restore_camera_boxes(src.string(), part.string(), std::nullopt, 2, {1});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), "Track 3 is of a different kind in the part");
  EXPECT_EQ(support::read_file(part), copied);

  auto changes = mov::restore_camera_boxes(src.string(), part.string(), std::nullopt, 2, {2});
  ASSERT_TRUE(changes) << changes.error();
  EXPECT_NE(std::find(changes->begin(), changes->end(), "meta track kept without samples"), changes->end());
  auto after = mov::camera_boxes_differences(src.string(), part.string(), std::nullopt);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, mov::ChangeList{});
  EXPECT_EQ(streams(), "video audio data,N/A ");  // no packet to count
  // Every track has an ID of its own, below the movie's next one.
  auto restored = fx::parse_boxes(support::read_file(part));
  ASSERT_TRUE(restored && !restored->empty());
  std::vector<std::uint32_t> ids;
  std::uint32_t next = 0;
  for (auto& c : restored->back().children) {
    if (c.type == "mvhd") next = fx::get_u32(c.body, 96);
    if (c.type == "trak") ids.push_back(fx::get_u32(fx::box_at(c, {"tkhd"})->body, 12));
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(next, 4u);
}

TEST(CameraFiles, TimecodeTrackWithoutAnEditListInTheSource) {
  TempDir dir;
  auto src = dir / "src.mov";
  fx::CameraLayout layout;
  layout.timecode_edit_list = false;
  make_source(dir, {"25", "10:00:00:00", false}, layout, src);
  auto part = dir / "part.mov";
  cut_part(src, "1.92", "1", part);
  auto changes = mov::restore_camera_boxes(src.string(), part.string(), std::nullopt);
  ASSERT_TRUE(changes) << changes.error();
  auto frames = mov::rebase_single_tmcd(part.string());
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(*frames, std::optional<std::uint64_t>(48));
  // The rebased edit now starts at the media's start: still no difference.
  auto diff = mov::camera_boxes_differences(src.string(), part.string(), std::nullopt);
  ASSERT_TRUE(diff) << diff.error();
  EXPECT_EQ(*diff, mov::ChangeList{});
  EXPECT_EQ(probe_timecode(part), "10:00:01:23\n");
}

TEST(CameraFiles, RestoringAMatchingPartLeavesItAlone) {
  TempDir dir;
  auto src = dir / "src.mov";
  fx::CameraLayout layout;
  layout.top_level_uuid = false;  // a box after the index box would no longer be at the end
  make_source(dir, {"25", ""}, layout, src);
  auto part = dir / "part.mov";
  cut_part(src, "1", "1", part);
  auto first = mov::restore_camera_boxes(src.string(), part.string(), std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->empty());
  const auto bytes = support::read_file(part);
  auto again = mov::restore_camera_boxes(src.string(), part.string(), std::nullopt);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, mov::ChangeList{});
  EXPECT_EQ(support::read_file(part), bytes);
}

TEST(CameraFiles, DropFrameTimecodeKeepsItsFlagThroughTheRestore) {
  TempDir dir;
  auto src = dir / "src.mov";
  make_source(dir, {"30000/1001", "00:59:59;00", false}, {}, src);
  auto part = dir / "part.mov";
  cut_part(src, "1.5015", "1", part);  // frame 45
  // ffmpeg's own description of the copied track drops the drop-frame flag.
  auto copied = mov::find_tmcd(part.string());
  ASSERT_TRUE(copied && copied->has_value());
  EXPECT_EQ((*copied)->flags & 1, 0u);

  auto changes = mov::restore_camera_boxes(src.string(), part.string(), std::nullopt);
  ASSERT_TRUE(changes) << changes.error();
  EXPECT_NE(std::find(changes->begin(), changes->end(), "tmcd sample description"), changes->end());
  auto frames = mov::rebase_single_tmcd(part.string());
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(*frames, std::optional<std::uint64_t>(45));
  auto restored = mov::find_tmcd(part.string());
  ASSERT_TRUE(restored && restored->has_value());
  EXPECT_EQ(**restored, (mov::TmcdInfo{1, 30000, 1001, 30}));
  EXPECT_EQ(probe_timecode(part), "01:00:00;15\n");
  EXPECT_EQ(mediainfo_timecode(part), "01:00:00;15\n");
  auto diff = mov::camera_boxes_differences(src.string(), part.string(), std::nullopt);
  ASSERT_TRUE(diff) << diff.error();
  EXPECT_EQ(*diff, mov::ChangeList{});
}

TEST(CameraFiles, CameraXmlIsSwappedInsideItsPadding) {
  TempDir dir;
  auto src = dir / "src.mov";
  fx::CameraLayout layout;
  make_source(dir, {"25", "", false}, layout, src);
  auto part = dir / "part.mov";
  cut_part(src, "1", "2", part);
  // A swap whose XML the source does not hold changes nothing.
  const auto copied = support::read_file(part);
  auto missing = mov::restore_camera_boxes(src.string(), part.string(), mov::CameraXmlSwap{"<other/>", "<x/>"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The camera XML was not found in the camera's metadata");
  EXPECT_EQ(support::read_file(part), copied);

  const mov::CameraXmlSwap swap{layout.xml, layout.xml + std::string(40, ' ')};
  auto changes = mov::restore_camera_boxes(src.string(), part.string(), swap);
  ASSERT_TRUE(changes) << changes.error();
  auto same = mov::camera_boxes_differences(src.string(), part.string(), swap);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, mov::ChangeList{});
  // Against the unswapped source metadata the part differs in "meta" only.
  auto unswapped = mov::camera_boxes_differences(src.string(), part.string(), std::nullopt);
  ASSERT_TRUE(unswapped) << unswapped.error();
  EXPECT_EQ(*unswapped, mov::ChangeList{"meta"});
  // The 100 padding bytes gave 40 to the longer XML: the box kept its size.
  const auto bytes = support::read_file(part);
  const auto want = fx::camera_meta_box(swap.new_xml, 60);
  EXPECT_NE(bytes.find(want), std::string::npos);
  EXPECT_EQ(want.size(), fx::camera_meta_box(layout.xml, 100).size());
}

}  // namespace

namespace {

// The duration fields a player ends a track by: the first edit's segment
// and the track header's, of each track in order, and the movie header's.
struct Ends {
  std::vector<std::uint32_t> edits, tracks;
  std::vector<std::uint32_t> last_edits;  // the last entry of each list
  std::uint32_t movie = 0;
};
Ends ends_of(const path& file) {
  Ends e;
  auto top = fx::parse_boxes(support::read_file(file));
  if (!top || top->empty()) return e;
  fx::Box& moov = top->back();
  for (auto& c : moov.children) {
    if (c.type == "mvhd") e.movie = fx::get_u32(c.body, 16);
    if (c.type != "trak") continue;
    fx::Box* elst = fx::box_at(c, {"edts", "elst"});
    fx::Box* tkhd = fx::box_at(c, {"tkhd"});
    e.edits.push_back(elst ? fx::get_u32(elst->body, 8) : 0);
    const std::uint32_t count = elst ? fx::get_u32(elst->body, 4) : 0;
    e.last_edits.push_back(count > 0 ? fx::get_u32(elst->body, 8 + (count - 1) * 12) : 0);
    e.tracks.push_back(tkhd ? fx::get_u32(tkhd->body, 20) : 0);
  }
  return e;
}

// A part's tracks end where the cut does: a track that shows more is
// shortened, in place, its samples kept; a picture at the nearest tick,
// sound at the first tick that holds all of it.
TEST(EndTracks, ShortensOnlyATrackThatShowsLonger) {
  TempDir dir;
  const auto part = dir / "part.mov";
  ASSERT_TRUE(support::make_clip({"-f", "lavfi", "-i", "testsrc=size=160x120:duration=4:rate=25", "-f", "lavfi", "-i",
                                  "sine=sample_rate=48000:duration=4", "-c:v", "libx264", "-g", "12", "-bf", "2",
                                  "-c:a", "aac", part.string()}));
  const auto before = support::read_file(part);
  const auto ends_before = ends_of(part);
  ASSERT_EQ(ends_before.edits.size(), 2u);
  struct Case {
    const char* name;
    std::vector<std::optional<double>> ends;
    std::optional<std::vector<std::uint32_t>> edits;  // nothing: unchanged
  };
  const Case cases[] = {
      {"no end asked", {std::nullopt, std::nullopt}, std::nullopt},
      {"an end past the picture's", {5.0, std::nullopt}, std::nullopt},
      {"a picture that shows longer", {3.5, std::nullopt}, std::vector<std::uint32_t>{3500, ends_before.edits[1]}},
      {"sound that shows longer", {std::nullopt, 1.0004}, std::vector<std::uint32_t>{ends_before.edits[0], 1001}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::write_file(part, before);
    auto got = mov::end_tracks_at(part.string(), c.ends);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.edits.has_value());
    const auto after = support::read_file(part);
    EXPECT_EQ(after.size(), before.size());
    if (!c.edits) {
      EXPECT_TRUE(after == before);
      continue;
    }
    const auto e = ends_of(part);
    EXPECT_EQ(e.edits, *c.edits);
    EXPECT_EQ(e.tracks, *c.edits);
    EXPECT_EQ(e.movie, std::max((*c.edits)[0], (*c.edits)[1]));
    // The samples stay: only the index changed.
    const auto moov_at = before.rfind("moov") - 4;
    EXPECT_TRUE(after.substr(0, moov_at) == before.substr(0, moov_at));
  }
  // ffmpeg reads the picture as 3.5 s long.
  support::write_file(part, before);
  ASSERT_TRUE(mov::end_tracks_at(part.string(), {3.5, std::nullopt}));
  std::string out;
  support::run({support::ffprobe().string(), "-v", "error", "-select_streams", "v:0", "-show_entries",
                "stream=duration", "-of", "default=nw=1:nk=1", part.string()},
               &out);
  EXPECT_EQ(out.substr(0, 8), "3.500000");
}

// A camera's data track of one sample that spans the whole clip, without
// an edit (as a camera writes it, and the part keeps): its sample is ended
// with the cut, and the part's track and movie say so.
TEST(EndTracks, EndsADataSampleThatSpansTheClip) {
  TempDir dir;
  const auto part = dir / "part.mov";
  ASSERT_TRUE(support::make_clip({"-f", "lavfi", "-i", "testsrc=size=160x120:duration=4:rate=25", "-c:v", "libx264",
                                  "-g", "12", "-timecode", "10:00:00:00", part.string()}));
  // The timecode track becomes a data track without an edit whose one
  // sample lasts 10 s.
  auto top = fx::parse_boxes(support::read_file(part));
  ASSERT_TRUE(top && !top->empty());
  fx::Box& moov = top->back();
  fx::Box* data = fx::track_of(moov, "tmcd");
  ASSERT_NE(data, nullptr);
  fx::box_at(*data, {"mdia", "hdlr"})->body.replace(8, 4, "meta");
  std::erase_if(data->children, [](const fx::Box& b) { return b.type == "edts"; });
  fx::Box* mdhd = fx::box_at(*data, {"mdia", "mdhd"});
  const auto scale = fx::get_u32(mdhd->body, 12);
  fx::put_u32_at(mdhd->body, 16, 10 * scale);
  fx::Box* stts = fx::box_at(*data, {"mdia", "minf", "stbl", "stts"});
  ASSERT_EQ(fx::get_u32(stts->body, 4), 1u);
  fx::put_u32_at(stts->body, 12, 10 * scale);
  fx::put_u32_at(fx::box_at(*data, {"tkhd"})->body, 20, 10000);
  fx::put_u32_at(fx::child_box(moov, "mvhd")->body, 16, 10000);
  support::write_file(part, fx::write_boxes(*top));

  auto got = mov::end_tracks_at(part.string(), {std::nullopt, 2.5});
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(*got);
  const auto e = ends_of(part);
  EXPECT_EQ(e.tracks.at(1), 2500u);
  EXPECT_EQ(e.movie, std::max(2500u, e.tracks.at(0)));
  auto declared = mov::declared_lengths(part.string());
  ASSERT_TRUE(declared) << declared.error();
  ASSERT_EQ(declared->tracks.size(), 2u);
  EXPECT_DOUBLE_EQ(declared->tracks[1].value_or(0), 2.5);
  // ffprobe reads the sample as lasting until 2.5 s.
  std::string out;
  support::run({support::ffprobe().string(), "-v", "error", "-select_streams", "d:0", "-show_entries",
                "packet=duration_time:stream=duration", "-of", "default=nw=1:nk=1", part.string()},
               &out);
  EXPECT_EQ(out, "2.500000\n2.500000\n");
  // A second call finds nothing to end.
  auto again = mov::end_tracks_at(part.string(), {std::nullopt, 2.5});
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
}

// A track ends at the last tick of the movie's time scale at or before
// its end: a picture that starts at the end (one its source hides) stays
// hidden, however the end falls between ticks. The end is read from
// six-decimal texts: one a microsecond below a tick is that tick.
TEST(EndTracks, APictureEndsAtTheLastTickBeforeItsEnd) {
  TempDir dir;
  const auto part = dir / "part.mov";
  ASSERT_TRUE(support::make_clip({"-f", "lavfi", "-i", "testsrc=size=160x120:duration=4:rate=25", "-c:v", "libx264",
                                  "-g", "12", "-bf", "2", part.string()}));
  const auto before = support::read_file(part);
  const struct {
    double end;
    std::uint32_t ticks;
  } cases[] = {{3.5, 3500}, {3.4999995, 3500}, {3.4996667, 3499}, {3.1666667, 3166}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    support::write_file(part, before);
    auto got = mov::end_tracks_at(part.string(), {c.end});
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(*got);
    EXPECT_EQ(ends_of(part).edits.at(0), c.ticks);
    EXPECT_EQ(ends_of(part).tracks.at(0), c.ticks);
  }
}

// A picture that starts after the sound (an empty edit, then its media)
// ends at the same place: its media's edit is shortened by the delay.
TEST(EndTracks, ShortensAPictureThatStartsLate) {
  TempDir dir;
  const auto part = dir / "part.mov";
  ASSERT_TRUE(support::make_clip({"-itsoffset", "0.2", "-f", "lavfi", "-i", "testsrc=size=160x120:duration=4:rate=25",
                                  "-f", "lavfi", "-i", "sine=sample_rate=48000:duration=4.2", "-c:v", "libx264", "-g",
                                  "12", "-bf", "2", "-fps_mode", "vfr", "-c:a", "aac", part.string()}));
  auto got = mov::end_tracks_at(part.string(), {3.5, std::nullopt});
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(*got);
  const auto e = ends_of(part);
  EXPECT_EQ(e.edits.at(0), 200u);
  EXPECT_EQ(e.last_edits.at(0), 3300u);
  EXPECT_EQ(e.tracks.at(0), 3500u);
  // ffmpeg shows the pictures up to 3.48 s and none from 3.5 s on.
  double last = 0;
  for (const auto& cells : support::probe_packets(part, "v:0", "pts_time,flags")) {
    double t = 0;
    if (!cells.empty()) std::from_chars(cells[0].data(), cells[0].data() + cells[0].size(), t);
    if (cells.size() < 2 || cells[1].find('D') == std::string::npos) last = std::max(last, t);
  }
  EXPECT_NEAR(last, 3.48, 0.001);
  // An end inside the delay leaves the track alone.
  auto inside = mov::end_tracks_at(part.string(), {0.1, std::nullopt});
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_FALSE(*inside);
}

}  // namespace
