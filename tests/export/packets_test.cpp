#include "export/packets.h"

#include "base/num.h"
#include "helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <fmt/format.h>

namespace {

using namespace export_;
using namespace testing_export;
using support::TempDir;

TEST(ExportPackets, OneStreamLinesFromAFakeFfprobe) {
  TempDir dir;
  const std::string canned =
      "0.040000,0.000000,1024,5120,K_\n"
      "N/A,0.080000,512,6144,_D\r\n"
      "N/A,N/A,512,6144,__\n"
      "0.120000,0.120000,512,N/A,K_\n"  // no byte position: left out
      "0.160000,0.160000,512,-5,K_\n"
      "0.2,0.2,+7,8,K_,extra\n"
      "0.24,0.24,9,10\n"  // four columns
      "\n"
      " 0.28 , 0.28 , 11 , 12 , K \n"
      "0.32,0.32,18446744073709551616,1,K_";  // size past 64 bits
  auto tool = script(dir / "ffprobe", "printf '%s\\n' \"$@\" > \"$0.args\"\ncat <<'EOF'\n" + canned + "\nEOF\n");
  auto list = packets_with(tool, "/clips/a b.mov", 3, Window{-3, 12.5});
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(support::read_file(dir / "ffprobe.args"),
            "-v\nerror\n-select_streams\n3\n-read_intervals\n%12.500000\n-show_entries\n"
            "packet=pts_time,dts_time,pos,size,flags\n-of\ncsv=p=0\n/clips/a b.mov\n");
  ASSERT_EQ(list->size(), 5u);
  const auto& p = *list;
  EXPECT_EQ(p[0].pts, 0.04);
  EXPECT_EQ(p[0].size, 1024u);
  EXPECT_EQ(p[0].pos, 5120u);
  EXPECT_TRUE(p[0].key);
  EXPECT_FALSE(p[0].discard);
  EXPECT_EQ(p[1].pts, 0.08);
  EXPECT_FALSE(p[1].key);
  EXPECT_TRUE(p[1].discard);
  EXPECT_TRUE(std::isnan(p[2].pts));
  EXPECT_EQ(p[3].size, 7u);
  EXPECT_EQ(p[4].pts, 0.28);
  EXPECT_TRUE(p[4].key);

  // All streams: the index comes first; a line of five columns is skipped.
  auto all_tool = script(dir / "ffprobe_all", "cat <<'EOF'\n1,0.5,0.5,10,20,K_\n0,0.1,0.1,30,40,__\n1,0.6,0.6,50,60,_\n"
                                              "x,0.7,0.7,1,2,K_\n1,0.8,0.8,1,2\nEOF\n");
  auto lists = packets_all_with(all_tool, "/x.mov", std::nullopt);
  ASSERT_TRUE(lists) << lists.error();
  ASSERT_EQ(lists->size(), 2u);
  EXPECT_EQ(lists->at(0).size(), 1u);
  ASSERT_EQ(lists->at(1).size(), 2u);
  EXPECT_EQ(lists->at(1)[1].pos, 60u);
}

TEST(ExportPackets, ArgumentsAndIntervals) {
  EXPECT_EQ(read_interval({-3, 12.5}), "%12.500000");
  EXPECT_EQ(read_interval({0, 1}), "%1.000000");
  EXPECT_EQ(read_interval({3, 15.5}), "3.000000%15.500000");
  auto all = packets_all_args("/a.mxf", std::nullopt);
  EXPECT_EQ(all, (std::vector<std::string>{"-v", "error", "-show_entries",
                                           "packet=stream_index,pts_time,dts_time,pos,size,flags", "-of",
                                           "csv=p=0", "/a.mxf"}));
  // A relative path is handed over absolute, so "-x.mov" is never an option.
  auto rel = packets_args("-x.mov", 0, std::nullopt);
  EXPECT_EQ(rel.back().front(), '/');
  EXPECT_TRUE(rel.back().ends_with("/-x.mov"));
}

TEST(ExportPackets, FfprobeFailureAndEmptyOutput) {
  TempDir dir;
  auto failing = script(dir / "bad", "echo 'first' >&2; echo 'a.mov: No such file' >&2; exit 1");
  auto got = packets_with(failing, "/a.mov", 0, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "a.mov: No such file | first");
  auto silent = script(dir / "silent", "exit 0");
  auto none = packets_all_with(silent, "/a.mov", std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

std::string klv_at(std::uint64_t size, std::vector<std::uint8_t> length) {
  std::string b = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00};
  for (auto c : length) b += static_cast<char>(c);
  b += std::string(size, 'x');
  return b;
}

TEST(ExportPackets, KlvHeaderAdjustment) {
  struct Case {
    const char* name;
    std::string at_pos;
    std::uint64_t size;
    std::uint64_t grows_by;
  };
  const Case cases[] = {
      {"long form of three bytes", klv_at(4096, {0x83, 0x00, 0x10, 0x00}), 4096, 20},
      {"short form", klv_at(16, {0x10}), 16, 17},
      {"length differs from size", klv_at(4096, {0x83, 0x00, 0x10, 0x00}), 4097, 0},
      {"long form of nine bytes", klv_at(30, {0x89, 0, 0, 0, 0, 0, 0, 0, 0, 30}), 30, 0},
      {"long form of no bytes", klv_at(30, {0x80}), 30, 0},
      {"not a key", std::string(64, 'k'), 16, 0},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::write_file(dir / "f", std::string(100, 'p') + c.at_pos);
    std::vector<Packet> list = {{0, 100, c.size, true, false}};
    skip_klv_headers((dir / "f").string(), list);
    EXPECT_EQ(list[0].pos, 100 + c.grows_by);
  }
  // A packet within the last 24 bytes of the file, and a missing file.
  support::write_file(dir / "g", std::string(10, 'p') + klv_at(4, {0x04}));
  std::vector<Packet> tail = {{0, 10, 4, true, false}};
  skip_klv_headers((dir / "g").string(), tail);
  EXPECT_EQ(tail[0].pos, 10u);
  skip_klv_headers((dir / "missing").string(), tail);
  EXPECT_EQ(tail[0].pos, 10u);
}

// The proof's listing: the columns of the lists of all streams with each
// packet's duration after its times.
TEST(ExportPackets, ListingLinesCarryDurations) {
  auto lists = export_::parse_listing(
      "0,0.040000,0.000000,0.040000,1024,5120,K_\n"
      "1,N/A,0.080000,N/A,512,6144,_D\n"
      "0,0.1,0.1,0.04,512,N/A,K_\n"
      "0,0.1,0.1,0.04,512,6144\n");
  ASSERT_EQ(lists.size(), 2u);
  ASSERT_EQ(lists[0].size(), 1u);
  EXPECT_DOUBLE_EQ(lists[0][0].pts, 0.04);
  EXPECT_DOUBLE_EQ(lists[0][0].duration, 0.04);
  EXPECT_EQ(lists[0][0].size, 1024u);
  EXPECT_EQ(lists[0][0].pos, 5120u);
  EXPECT_TRUE(lists[0][0].key);
  ASSERT_EQ(lists[1].size(), 1u);
  EXPECT_DOUBLE_EQ(lists[1][0].pts, 0.08);
  EXPECT_TRUE(std::isnan(lists[1][0].duration));
  EXPECT_TRUE(lists[1][0].discard);
}

TEST(ExportPackets, ReaderJoinsPayloadsAndReadAtStopsAtTheEnd) {
  TempDir dir;
  const auto file = (dir / "f").string();
  support::write_file(file, "ABCxxxxxDEFGHyy");
  std::vector<Packet> list = {{0, 0, 3, true, false}, {0, 3, 0, false, false}, {0, 8, 5, false, false}};
  auto reader = open_packet_reader(file, list, 0);
  ASSERT_TRUE(reader) << reader.error();
  std::vector<std::uint8_t> six(6), four(4);
  auto got = read_exact(*reader, six);
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got);
  EXPECT_EQ(std::string(six.begin(), six.end()), "ABCDEF");
  got = read_exact(*reader, four);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);

  // A packet said to reach past the file's end is an error, not a short read.
  std::vector<Packet> past = {{0, 12, 10, true, false}};
  auto bad = open_packet_reader(file, past, 0);
  ASSERT_TRUE(bad);
  EXPECT_FALSE(read_exact(*bad, six));

  support::write_file(file, std::string(1000, 'z'));
  EXPECT_FALSE(read_at(file, 900, 4096));
  EXPECT_FALSE(read_at(file, ~0ull - 2, 8));
  auto ok = read_at(file, 990, 10);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 10u);
}

// Real files: the bytes at each packet's position are the packet's payload,
// proved against ffprobe's own hash of it; for MXF only after the KLV step.
TEST(ExportPackets, PositionsAddressThePayloadsOfRealFiles) {
  TempDir dir;
  const auto mov = (dir / "a.mov").string();
  const auto mxf = (dir / "a.mxf").string();
  ASSERT_TRUE(support::make_clip({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi",
                                  "-i", "sine=duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-g", "10",
                                  "-c:a", "aac", mov}));
  ASSERT_TRUE(support::make_clip({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi",
                                  "-i", "sine=duration=1:sample_rate=48000", "-c:v", "mpeg2video", "-c:a",
                                  "pcm_s16le", mxf}));
  for (const auto& path : {mov, mxf}) {
    SCOPED_TRACE(path);
    auto lists = packets_all(path, std::nullopt);
    ASSERT_TRUE(lists) << lists.error();
    auto lines = ffprobe_lines({"-show_entries", "packet=stream_index,size,pos,data_hash", "-show_data_hash",
                                "adler32", "-of", "csv=p=0", path});
    // ffprobe breaks the line of a packet with side data before the hash.
    std::vector<std::string> hashes;
    for (const auto& line : lines) {
      if (line.front() == ',' && !hashes.empty())
        hashes.back() += line;
      else
        hashes.push_back(line);
    }
    std::size_t checked = 0;
    std::map<std::uint64_t, std::size_t> next;
    for (const auto& line : hashes) {
      auto comma = line.find(',');
      if (comma == 0 || comma == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[0])) ||
          line.find("adler32:") == std::string::npos)
        continue;
      auto stream = std::stoull(line.substr(0, comma));
      const Packet& p = lists->at(stream).at(next[stream]++);
      auto bytes = read_at(path, p.pos, p.size);
      ASSERT_TRUE(bytes) << bytes.error();
      EXPECT_EQ(fmt::format("adler32:{:08x}", adler32(*bytes)), line.substr(line.find("adler32:")));
      ++checked;
    }
    EXPECT_GT(checked, 40u);
    auto video = packets(path, 0, Window{0.3, 0.7});
    ASSERT_TRUE(video) << video.error();
    ASSERT_FALSE(video->empty());
    EXPECT_LT(video->size(), lists->at(0).size());
  }
  auto missing = packets(mov + ".gone", 0, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

bool same_packet(const Packet& a, const Packet& b) {
  const bool same_duration = a.duration == b.duration || (std::isnan(a.duration) && std::isnan(b.duration));
  return a.pts == b.pts && a.pos == b.pos && a.size == b.size && a.key == b.key && a.discard == b.discard &&
         same_duration;
}

// A clip of test pictures and a tone: its encoding options, then its name.
struct Clip {
  const char* name;
  std::vector<std::string> more;
};

// The clips, `seconds` long, made in `dir`; their paths.
std::vector<std::string> made_clips(const TempDir& dir, const char* seconds, std::span<const Clip> clips) {
  std::vector<std::string> paths;
  for (const auto& c : clips) {
    std::vector<std::string> make = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi",
                                     "-i", "sine=frequency=440:sample_rate=48000", "-t", seconds};
    make.insert(make.end(), c.more.begin(), c.more.end() - 1);
    paths.push_back((dir / c.more.back()).string());
    make.push_back(paths.back());
    EXPECT_TRUE(support::make_clip(make)) << c.name;
  }
  return paths;
}

// A QuickTime file that says where each sample lies is listed without
// ffprobe's look at the streams first: the same windows, read by the index.
TEST(ExportPackets, AWindowFoundByTheFilesIndex) {
  TempDir dir;
  const auto args = listing_args("/clips/a.mov", Window{2, 3}, true);
  EXPECT_EQ(std::count(args.begin(), args.end(), "-nofind_stream_info"), 1);
  const auto usual = listing_args("/clips/a.mov", Window{2, 3}, false);
  EXPECT_EQ(std::count(usual.begin(), usual.end(), "-nofind_stream_info"), 0);

  const Clip clips[] = {
      {"b-frames, AAC, a timecode track", {"-c:v", "libx264", "-g", "12", "-bf", "2", "-c:a", "aac", "-timecode",
                                           "01:00:00:00", "clip.mov"}},
      {"open GOPs, PCM", {"-c:v", "libx264", "-g", "12", "-bf", "3", "-x264-params", "open_gop=1", "-c:a",
                          "pcm_s16le", "open.mov"}},
      {"MPEG-2 in an MP4", {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-c:a", "aac", "m2.mp4"}},
  };
  const auto paths = made_clips(dir, "6", clips);
  ASSERT_FALSE(HasFailure());
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    for (const Window w : {Window{-1, 1.5}, Window{2.1, 3.9}, Window{4.5, 12}}) {
      auto by_index = listing(path, w, true);
      auto usual_reading = listing(path, w, false);
      ASSERT_TRUE(by_index && usual_reading);
      ASSERT_EQ(by_index->lists.size(), usual_reading->lists.size());
      for (const auto& [stream, list] : usual_reading->lists) {
        const auto& other = by_index->lists.at(stream);
        ASSERT_FALSE(list.empty());
        ASSERT_EQ(other.size(), list.size()) << stream << " from " << w.start;
        for (std::size_t i = 0; i < list.size(); ++i)
          EXPECT_TRUE(same_packet(other[i], list[i])) << stream << " packet " << i << " from " << w.start;
      }
    }
  }
}

// Both cut windows come from one ffprobe run whose output is split where
// the second window's seek went back: the same packets as two runs give,
// for windows apart, overlapping, one within a GOP of the other, and one
// from the file's beginning, in files with B-frames, open GOPs, an edit
// list, a start time of their own and MXF's own positions.
TEST(ExportPackets, TwoWindowsReadInOneRun) {
  TempDir dir;
  const Clip clips[] = {
      {"b-frames, AAC, a timecode track", {"-c:v", "libx264", "-g", "25", "-bf", "2", "-c:a", "aac", "-timecode",
                                           "01:00:00:00", "clip.mov"}},
      {"open GOPs, PCM", {"-c:v", "libx264", "-g", "12", "-bf", "3", "-x264-params", "open_gop=1", "-c:a",
                          "pcm_s16le", "open.mov"}},
      {"MPEG-TS with a start time", {"-c:v", "libx264", "-g", "25", "-bf", "2", "-c:a", "aac", "-output_ts_offset",
                                     "1.4", "-f", "mpegts", "clip.mts"}},
      {"MPEG-2 in MXF", {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "4M", "-c:a", "pcm_s16le", "-ar",
                         "48000", "clip.mxf"}},
  };
  struct Pair {
    Window earlier, later;
  };
  const Pair pairs[] = {{{-11, 1.05}, {0.95, 13}},
                        {{2.5, 4.05}, {6.95, 19}},
                        {{3.0, 3.55}, {3.45, 15.5}},
                        {{-8.0, 4.05}, {4.0, 16}}};
  auto sources = made_clips(dir, "10", clips);
  ASSERT_FALSE(HasFailure());
  // An edit list: ffmpeg keeps the pictures before the cut's keyframe as
  // hidden ones.
  sources.push_back((dir / "edit.mov").string());
  ASSERT_TRUE(support::make_clip({"-ss", "1.3", "-i", sources.front(), "-c", "copy", sources.back()}));

  // Camera files, where ../shared/media is present, give the same packets
  // by whichever route their output allows: an MXF file without an index
  // table is sought by guesswork, and its windows are read apart.
  const std::size_t made = sources.size();
  for (const char* name : {"Sony_ILCE-7M3_A7M3.mts", "VideoAndTimecodeTrack_29_97i_Start-00-00-00-00.mov",
                           "freeMXF-mxf1.mxf", "d10_qt_klv_sample.mxf"})
    if (auto shared = support::shared_media(name)) sources.push_back(shared->string());
  const auto counting =
      script(dir / "ffprobe", "echo >> \"$0.runs\"\nexec '" + support::ffprobe().string() + "' \"$@\"\n");
  for (std::size_t n = 0; n < sources.size(); ++n) {
    const std::string& source = sources[n];
    // Windows are in the file's own time, which starts later in MPEG-TS.
    const auto start_time = ffprobe_lines({"-show_entries", "format=start_time", "-of", "csv=p=0", source});
    ASSERT_EQ(start_time.size(), 1u);
    const double offset = num::parse_f64(start_time.front()).value_or(0);
    for (const auto& pair : pairs) {
      const Window earlier{pair.earlier.start + offset, pair.earlier.end + offset};
      const Window later{pair.later.start + offset, pair.later.end + offset};
      SCOPED_TRACE(source + fmt::format(" from {} and {}", earlier.start, later.start));
      fs::remove(dir / "ffprobe.runs");
      auto both = packets_in_two_windows_with(counting, source, 0, earlier, later);
      ASSERT_TRUE(both) << both.error();
      if (n < made) {
        EXPECT_EQ(support::read_file(dir / "ffprobe.runs"), "\n");
      }
      auto apart_earlier = packets(source, 0, earlier);
      auto apart_later = packets(source, 0, later);
      ASSERT_TRUE(apart_earlier && apart_later);
      for (const auto& [one_run, apart] : {std::pair{&both->earlier, &*apart_earlier}, {&both->later, &*apart_later}}) {
        ASSERT_FALSE(apart->empty());
        ASSERT_EQ(one_run->size(), apart->size());
        for (std::size_t i = 0; i < apart->size(); ++i)
          EXPECT_TRUE(same_packet((*one_run)[i], (*apart)[i])) << "packet " << i;
      }
    }
  }
}

// A window is sought. In an MXF file without an index table, ffprobe
// seeks by what it learns of the streams before it lists them.
TEST(ExportPackets, AWindowOfAnMxfFileWithoutAnIndex) {
  auto source = support::shared_media("freeMXF-mxf1.mxf");
  if (!source) GTEST_SKIP() << "../shared/media is absent";
  auto window = listing(source->string(), Window{0.95, 3});
  ASSERT_TRUE(window) << window.error();
  auto whole = listing(source->string(), std::nullopt);
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_TRUE(window->lists.count(0));
  const auto& pictures = window->lists.at(0);
  const auto& all = whole->lists.at(0);
  // 2 s of pictures at 25 per second, every one a picture of the file.
  EXPECT_GE(pictures.size(), 50u);
  EXPECT_LT(pictures.size(), all.size());
  for (const auto& p : pictures) {
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const Packet& q) { return q.pos == p.pos && q.size == p.size; }))
        << p.pos;
  }
}

}  // namespace
