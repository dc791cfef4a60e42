// What the sample tables say of a picture's times, against what ffmpeg
// reads from clips laid out as phones and tools write them.
#include "mov/box.h"
#include "mov/samples.h"

#include "fixtures/mov_boxes.h"
#include "fixtures/mov_tree.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <set>
#include <sstream>

namespace {

using support::fs::path;
using support::TempDir;

bool edit_index(const path& file, const std::function<bool(fx::Box& moov)>& edit) {
  auto top = fx::parse_boxes(support::read_file(file));
  if (!top || top->empty() || top->back().type != "moov" || !edit(top->back())) return false;
  support::write_file(file, fx::write_boxes(*top));
  return true;
}

// Pictures at 30 a second, B-frames, a phone's time scale; `inputs` come
// after the pictures' input, `outputs` after their options.
std::vector<std::string> pictures(const std::string& seconds, std::vector<std::string> outputs,
                                  std::vector<std::string> inputs = {}) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=" + seconds};
  args.insert(args.end(), inputs.begin(), inputs.end());
  for (const char* a : {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "3", "-b_strategy", "0", "-g", "30",
                        "-video_track_timescale", "600"})
    args.emplace_back(a);
  args.insert(args.end(), outputs.begin(), outputs.end());
  return args;
}

// A phone's clip of five pictures: signed offsets from the first
// picture's decode time, the most negative ones in the table's last two
// entries, an edit from media time 0.
bool make_five_pictures(const path& file) {
  auto args = pictures("0.16", {});
  args.push_back(file.string());
  return support::make_clip(args) && edit_index(file, [](fx::Box& moov) {
           fx::Box* video = fx::track_of(moov, "vide");
           std::int32_t first = 0;
           return video && fx::set_composition_offsets(*video,
                                                       [&](std::size_t k, std::int32_t old) {
                                                         if (k == 0) first = old;
                                                         return old - first;
                                                       }) &&
                  fx::set_edit_media_time(*video, 0);
         });
}

// The first video stream's packets as ffmpeg reads them.
struct Read {
  double pts = 0;
  std::uint64_t pos = 0;
  bool shown = true;
};
std::vector<Read> read_pictures(const path& file) {
  std::vector<Read> read;
  for (auto cells : support::probe_packets(file, "v:0", "pts_time,pos,flags")) {
    cells.resize(3);
    const std::string &pts = cells[0], &pos = cells[1], &flags = cells[2];
    Read r;
    std::from_chars(pts.data(), pts.data() + pts.size(), r.pts);
    std::from_chars(pos.data(), pos.data() + pos.size(), r.pos);
    r.shown = flags.find('D') == std::string::npos;
    read.push_back(r);
  }
  return read;
}

// The tables' times of every picture ffmpeg reads.
mov::ShownTimes times_of(const path& file) {
  std::set<std::uint64_t> places;
  for (const auto& r : read_pictures(file)) places.insert(r.pos);
  auto moov = mov::read_moov(file.string());
  EXPECT_TRUE(moov) << moov.error();
  return moov ? mov::shown_times(moov->children, places) : mov::ShownTimes{};
}

// Every picture ffmpeg reads, the hidden ones too, is where the tables
// put it: a clip cut by a tool (its edit hides the head), one whose
// picture starts after its sound (an empty edit first) and a phone's clip
// of five pictures.
TEST(PictureSamples, ShownWhereTheTablesPutThem) {
  TempDir dir;
  const auto whole = dir / "whole.mov", trimmed = dir / "trimmed.mov", late = dir / "late.mov",
             five = dir / "five.mov";
  auto whole_args = pictures("3", {whole.string()});
  ASSERT_TRUE(support::make_clip(whole_args));
  ASSERT_TRUE(support::make_clip({"-ss", "0.7", "-i", whole.string(), "-c", "copy", trimmed.string()}));
  auto late_args = pictures("3", {"-c:a", "aac", late.string()}, {"-f", "lavfi", "-i", "sine=duration=3.2"});
  late_args.insert(late_args.begin(), {"-itsoffset", "0.2"});
  ASSERT_TRUE(support::make_clip(late_args));
  ASSERT_TRUE(make_five_pictures(five));
  for (const auto& file : {trimmed, late, five}) {
    SCOPED_TRACE(file.filename().string());
    const auto times = times_of(file);
    std::size_t compared = 0;
    for (const auto& r : read_pictures(file)) {
      const auto shown = times.at.find(r.pos);
      ASSERT_NE(shown, times.at.end()) << r.pos;
      EXPECT_NEAR(shown->second, r.pts, 0.000001) << r.pos;
      compared += r.shown;
    }
    EXPECT_GE(compared, 4u);
  }
  // The phone's first picture is shown at its decode time.
  const auto five_times = times_of(five);
  ASSERT_EQ(five_times.at.size(), 5u);
  EXPECT_EQ(five_times.at.begin()->second, 0.0);
}

// An edit that starts inside a picture shows that picture's rest first:
// the next one starts as much later.
TEST(PictureSamples, AnEditInsideAPictureSaysHowFarInside) {
  TempDir dir;
  const auto file = dir / "five.mov";
  ASSERT_TRUE(make_five_pictures(file));
  EXPECT_EQ(times_of(file).inside_first_picture, 0.0);
  ASSERT_TRUE(edit_index(file, [](fx::Box& moov) {
    fx::Box* video = fx::track_of(moov, "vide");
    return video && fx::set_edit_media_time(*video, 6);
  }));
  EXPECT_NEAR(times_of(file).inside_first_picture, 14.0 / 600, 1e-9);
}

// ffmpeg hands the phone's pictures decoded after they are shown: its
// shift leaves out the offsets of the table's last two entries. The same
// offsets before them, or none at all, leave nothing to make up.
TEST(PictureSamples, DecodeLeadWhereTheReaderFallsShort) {
  TempDir dir;
  const auto five = dir / "five.mov", six = dir / "six.mov", plain = dir / "plain.mov";
  ASSERT_TRUE(make_five_pictures(five));
  auto six_args = pictures("0.2", {six.string()});
  ASSERT_TRUE(support::make_clip(six_args));
  ASSERT_TRUE(edit_index(six, [](fx::Box& moov) {
    fx::Box* video = fx::track_of(moov, "vide");
    std::int32_t first = 0;
    return video && fx::set_composition_offsets(*video, [&](std::size_t k, std::int32_t old) {
      if (k == 0) first = old;
      return old - first;
    });
  }));
  ASSERT_TRUE(support::make_clip({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=1", "-c:v", "libx264",
                                  "-preset", "ultrafast", "-bf", "0", plain.string()}));
  struct Case {
    path file;
    double lead;
  };
  for (const auto& c : {Case{five, 40.0 / 600}, Case{six, 0}, Case{plain, 0}}) {
    SCOPED_TRACE(c.file.filename().string());
    auto lead = mov::picture_decode_lead(c.file.string());
    ASSERT_TRUE(lead) << lead.error();
    EXPECT_NEAR(*lead, c.lead, 1e-9);
  }
  // ffmpeg's reading agrees: a picture of the five decoded 40 ticks after
  // it is shown, none of the six.
  for (const auto& [file, late] : {std::pair{five, true}, std::pair{six, false}}) {
    std::string out;
    support::run({support::ffprobe().string(), "-v", "error", "-select_streams", "v:0", "-show_entries",
                  "packet=pts,dts", "-of", "csv=p=0", file.string()},
                 &out);
    EXPECT_EQ(out.find("20,60") != std::string::npos, late) << out;
  }
}

// Damaged tables claim nothing and end nothing.
TEST(PictureSamples, DamagedTablesGiveNoTimes) {
  TempDir dir;
  const auto file = dir / "five.mov";
  ASSERT_TRUE(make_five_pictures(file));
  const struct {
    const char* name;
    std::function<void(fx::Box& video)> damage;
  } cases[] = {
      {"a sample count past the table",
       [](fx::Box& v) { fx::put_u32_at(fx::box_at(v, {"mdia", "minf", "stbl", "stsz"})->body, 8, 1000); }},
      {"a run of chunks that starts past the next",
       [](fx::Box& v) { fx::put_u32_at(fx::box_at(v, {"mdia", "minf", "stbl", "stsc"})->body, 8, 9); }},
      {"an edit list of three", [](fx::Box& v) { fx::put_u32_at(fx::box_at(v, {"edts", "elst"})->body, 4, 3); }},
  };
  const auto before = support::read_file(file);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::write_file(file, before);
    ASSERT_TRUE(edit_index(file, [&](fx::Box& moov) {
      fx::Box* video = fx::track_of(moov, "vide");
      if (!video) return false;
      c.damage(*video);
      return true;
    }));
    EXPECT_TRUE(times_of(file).at.empty());
  }
}

}  // namespace
