#include "export/check_stream.h"

#include "export/state.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using export_::Packet;
using export_::StreamTask;

// A binary-exact frame length, so equal distances are equal.
constexpr double frame = 0.125;

// A source of `count` packets of `size` random bytes each, one every 125 ms
// from 0, and a part made of the source packets [first, first + n), its own
// times starting at 0. Packets are laid out back to back after a header.
struct Files {
  support::TempDir dir;
  std::vector<std::string> payloads;
  StreamTask task;
};

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

void make_files(Files& f, std::size_t count, std::size_t first, std::size_t n, std::uint64_t size = 64) {
  std::string source = "SRCHEADER", part = "PARTHDR";
  for (std::size_t j = 0; j < count; ++j) {
    f.payloads.push_back(random_bytes(size, static_cast<unsigned>(j + 1)));
    f.task.source_packets.push_back(Packet{j * frame, source.size(), size, j % 5 == 0, false});
    source += f.payloads.back();
  }
  for (std::size_t k = 0; k < n; ++k) {
    const auto& src = f.task.source_packets[first + k];
    f.task.part_packets.push_back(Packet{k * frame, part.size(), size, src.key, false});
    part += f.payloads[first + k];
  }
  f.task.source = (f.dir / "source.bin").string();
  f.task.part = (f.dir / "part.bin").string();
  support::write_file(f.task.source, source);
  support::write_file(f.task.part, part);
  f.task.kind = "Video";
  f.task.index = 0;
}

struct Outcome {
  bool identical;
  bool ok;
  std::optional<std::string> note;
};

Outcome prove(const StreamTask& t) {
  auto proof = export_::check_stream(t, export_::VerifyProgress{});
  EXPECT_TRUE(proof.has_value()) << proof.error();
  if (!proof) return {};
  return {proof->check.identical, proof->check.ok, proof->check.note};
}

TEST(StreamCheck, JudgesTheRun) {
  struct Case {
    const char* name;
    std::string kind;
    std::size_t first, n;  // the part is source packets [first, first + n)
    double cut_start, cut_end;
    bool warm_up = false;
    std::vector<std::size_t> discard = {};  // part packets flagged to be skipped
    bool first_key = true;
    Outcome want;
    std::vector<std::size_t> source_hides = {};  // source packets flagged to be skipped
    bool to_the_end = false;                     // the cut runs to the source's end
  };
  const double at10 = 10 * frame, at13 = 13 * frame, at14 = 14 * frame;
  const Case cases[] = {
      {"exact video run", "Video", 10, 3, at10, at13, false, {}, true, {true, true, std::nullopt}},
      {"video frames missing", "Video", 10, 3, 9 * frame, at14, false, {}, true,
       {true, false, "2 frame(s) of the original are missing"}},
      {"data packets missing", "Data", 10, 3, 9 * frame, at14, false, {}, true,
       {true, false, "2 data packet(s) of the original are missing"}},
      {"not on an anchor", "Video", 11, 3, 11 * frame, at14, false, {}, false,
       {true, false, "The part doesn't start on an anchor frame"}},
      {"video past the cut end", "Video", 10, 4, at10, at13, false, {}, true,
       {true, false, "1 frame(s) beyond the cut end"}},
      {"sound may run past the cut end", "Audio", 10, 4, at10, at13, false, {}, true, {true, true, std::nullopt}},
      {"warm-up packet missing", "Audio", 10, 3, at10, at13, true, {}, true,
       {true, false,
        "The sound's warm-up packet before the cut is missing; the first moment would decode differently"}},
      {"warm-up packet present", "Audio", 9, 4, at10, at13, true, {0}, true, {true, true, std::nullopt}},
      {"sound flagged in the middle", "Audio", 9, 4, at10, at13, true, {2}, true,
       {true, false, "1 packet(s) marked to be skipped by players"}},
      {"video pre-roll flagged before the cut", "Video", 10, 4, 11 * frame, at14, false, {0}, true,
       {true, true, std::nullopt}},
      {"video flagged inside the cut", "Video", 10, 4, 11 * frame, at14, false, {2}, true,
       {true, false, "1 packet(s) marked to be skipped by players"}},
      {"skipped comes before missing", "Video", 10, 3, 9 * frame, at14, false, {1}, true,
       {true, false, "1 packet(s) marked to be skipped by players"}},
      // The source hides its packet 12 past its edit, within the cut.
      {"a picture the source hides, shown", "Video", 10, 3, at10, at13, false, {}, true,
       {true, false, "1 frame(s) beyond the cut end"}, {12}},
      // The source shows a picture after the end it says it has (a phone's
      // last one): a cut to that end holds it.
      {"a cut to the end holds the source's pictures past it", "Video", 10, 4, at10, at13, false, {}, true,
       {true, true, std::nullopt}, {}, true},
      {"a hidden picture is beyond a cut to the end", "Video", 10, 4, at10, at13, false, {}, true,
       {true, false, "1 frame(s) beyond the cut end"}, {13}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files f;
    make_files(f, 20, c.first, c.n);
    f.task.kind = c.kind;
    f.task.cut_start = c.cut_start;
    f.task.cut_end = c.cut_end;
    f.task.warm_up_expected = c.warm_up;
    f.task.to_the_end = c.to_the_end;
    for (auto k : c.discard) f.task.part_packets[k].discard = true;
    for (auto j : c.source_hides) f.task.source_packets[j].discard = true;
    f.task.part_packets[0].key = c.first_key;
    auto got = prove(f.task);
    EXPECT_EQ(got.identical, c.want.identical);
    EXPECT_EQ(got.ok, c.want.ok);
    EXPECT_EQ(got.note, c.want.note);
  }
}

// The source's packets end at `end`, while the cut runs on to 16 frames.
void stop_source_at(StreamTask& t, double end) {
  std::erase_if(t.source_packets, [&](const Packet& p) { return p.pts >= end; });
  t.cut_end = 16 * frame;
}

// The source's packets start at `start`, while the cut starts a frame
// earlier.
void start_source_at(StreamTask& t, double start) {
  std::erase_if(t.source_packets, [&](const Packet& p) { return p.pts < start; });
  t.cut_start = start - frame;
}

// A source whose reader knows only when each packet is decoded (an MXF
// file without an index): keyframes at 10 and `next_key`; the part's own
// decode times start a frame before its first picture.
void without_shown_times(StreamTask& t, std::size_t next_key) {
  for (std::size_t j = 0; j < t.source_packets.size(); ++j) {
    t.source_packets[j].pts_known = false;
    t.source_packets[j].dts = static_cast<double>(j) * frame;
    t.source_packets[j].key = j == 10 || j == next_key;
  }
  for (std::size_t k = 0; k < t.part_packets.size(); ++k) t.part_packets[k].dts = (static_cast<double>(k) - 1) * frame;
}

// Once the run is identical: pictures over the whole cut in the source,
// every packet at its source time, and a picture track as long as the cut.
TEST(StreamCheck, JudgesTimesAndLengths) {
  struct Case {
    const char* name;
    std::string kind;
    std::function<void(StreamTask&)> change;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {"as in the source", "Video", [](StreamTask&) {}, std::nullopt},
      // Half a frame late is still the same picture; more is another time.
      {"a picture a little late", "Video", [](StreamTask& t) { t.part_packets[1].pts += frame / 2; }, std::nullopt},
      {"a picture at another time", "Video", [](StreamTask& t) { t.part_packets[1].pts += frame * 0.6; },
       "1 packet(s) are at other times than in the original (first: 0.200 s in the part, 0.125 s in the original)"},
      {"pictures played fast", "Video",
       [](StreamTask& t) {
         for (auto& p : t.part_packets) p.pts /= 1.5;
       },
       "1 packet(s) are at other times than in the original (first: 0.167 s in the part, 0.250 s in the original)"},
      // Sound is timed against the first picture: half a packet of slack.
      {"sound against the picture", "Audio",
       [](StreamTask& t) { t.picture_reference = export_::TimeReference{0, 10 * frame - 0.1}; },
       "4 packet(s) are at other times than in the original (first: 0.000 s in the part, 0.100 s in the original)"},
      {"sound within half a packet", "Audio",
       [](StreamTask& t) { t.picture_reference = export_::TimeReference{0, 10 * frame - 0.06}; }, std::nullopt},
      // A packet of one sample, as a looped clip has at each seam: the cut
      // start's rounding moves every packet by a few microseconds.
      {"a one-sample packet a rounding off", "Audio",
       [](StreamTask& t) {
         t.source_packets[11].duration = 1.0 / 48000;
         t.picture_reference = export_::TimeReference{0, 10 * frame - 0.000011};
       },
       std::nullopt},
      {"a one-sample packet at another time", "Audio",
       [](StreamTask& t) {
         t.source_packets[11].duration = 1.0 / 48000;
         t.part_packets[1].pts += 0.002;
       },
       "1 packet(s) are at other times than in the original (first: 0.127 s in the part, 0.125 s in the original)"},
      // A copy that stopped half-way: the cut runs on past its last packet.
      {"the source's pictures stop early", "Video", [](StreamTask& t) { stop_source_at(t, 13 * frame); },
       "The original has no pictures from 1.625 s on; the file may be damaged"},
      {"the source's pictures stop early, its start time taken off", "Video",
       [](StreamTask& t) {
         stop_source_at(t, 13 * frame);
         t.time_offset = 1;
       },
       "The original has no pictures from 0.625 s on; the file may be damaged"},
      // Where the source says its pictures end, the cut may end too.
      {"the cut runs to where the source's pictures end", "Video",
       [](StreamTask& t) {
         stop_source_at(t, 13 * frame);
         t.pictures_end = 13 * frame;
       },
       std::nullopt},
      // A cut from before a stream's first picture (sound that starts
      // first) starts where the source says its pictures start.
      {"pictures that start where the source says, after the cut", "Video",
       [](StreamTask& t) {
         start_source_at(t, 10 * frame);
         t.pictures_start = 10 * frame;
       },
       std::nullopt},
      {"pictures that start after the cut", "Video", [](StreamTask& t) { start_source_at(t, 10 * frame); },
       "The original has no pictures from 1.125 s on; the file may be damaged"},
      // A last picture lasts as long as the source shows any of its
      // pictures: a variable rate that drops one shows the one before for
      // two frames.
      {"a last picture held as long as the longest gap", "Video",
       [](StreamTask& t) {
         std::erase_if(t.source_packets, [](const Packet& p) { return p.pts >= 13 * frame || p.pts == 5 * frame; });
         t.cut_end = t.pictures_end.emplace(14 * frame);
       },
       std::nullopt},
      {"a last picture held longer than any", "Video",
       [](StreamTask& t) {
         std::erase_if(t.source_packets, [](const Packet& p) { return p.pts >= 13 * frame; });
         t.cut_end = t.pictures_end.emplace(14 * frame);
       },
       "The original has no pictures from 1.625 s on; the file may be damaged"},
      {"a part that says it is longer", "Video", [](StreamTask& t) { t.declared_length = 4 * frame; },
       "Video track lasts 0.500 s in the part, 0.375 s in the original"},
      {"a part as long as the cut", "Video", [](StreamTask& t) { t.declared_length = 3 * frame; }, std::nullopt},
      // A phone's packet duration may be a tick: a picture lasts until the
      // next one, and only the source's tail says where its pictures stop.
      {"a packet of a tick between pictures", "Video",
       [](StreamTask& t) {
         for (auto& p : t.source_packets) p.duration = 1.0 / 600;
       },
       std::nullopt},
      {"pictures far apart, as a variable rate has them", "Video",
       [](StreamTask& t) {
         for (std::size_t j = 11; j < t.source_packets.size(); ++j) t.source_packets[j].pts += 5 * frame;
         for (std::size_t k = 1; k < t.part_packets.size(); ++k) t.part_packets[k].pts += 5 * frame;
         t.cut_end = 18 * frame;
         t.declared_length = 8 * frame;
       },
       std::nullopt},
      // A track that starts with pictures shown before the cut (no edit list
      // hides a keyframe's leading pictures in MXF) ends where the cut does.
      {"a part whose pictures start later in its track", "Video",
       [](StreamTask& t) {
         for (auto& p : t.part_packets) p.pts += 2 * frame;
         t.declared_length = 5 * frame;
       },
       std::nullopt},
      {"such a part that says it is longer", "Video",
       [](StreamTask& t) {
         for (auto& p : t.part_packets) p.pts += 2 * frame;
         t.declared_length = 6 * frame;
       },
       "Video track lasts 0.500 s in the part, 0.375 s in the original"},
      // How long the last picture is held is the writer's choice, up to
      // the source's own length for it (a still shown until the next).
      {"a still held to its own end", "Video",
       [](StreamTask& t) {
         t.source_packets.resize(13);
         t.source_packets[12].duration = 3 * frame;
         t.pictures_end = 15 * frame;
         t.declared_length = 5 * frame;
       },
       std::nullopt},
      {"a last picture that is not shown at all", "Video", [](StreamTask& t) { t.declared_length = 2 * frame; },
       "Video track lasts 0.250 s in the part, 0.375 s in the original"},
      // A picture both files hide (past the source's edit) is no finding.
      {"a picture hidden in both", "Video",
       [](StreamTask& t) {
         t.part_packets[2].discard = true;
         t.source_packets[12].discard = true;
       },
       std::nullopt},
      {"a picture hidden in the part only", "Video", [](StreamTask& t) { t.part_packets[2].discard = true; },
       "1 packet(s) marked to be skipped by players"},
      // A data sample that starts before the cut, carried to the part's start.
      {"a data sample carried to the part's start", "Data",
       [](StreamTask& t) {
         t.picture_reference = export_::TimeReference{0, 10 * frame};
         t.source_packets[10].pts = 10 * frame - 0.3;
       },
       std::nullopt},
      {"a data sample moved elsewhere", "Data",
       [](StreamTask& t) {
         t.picture_reference = export_::TimeReference{0, 10 * frame};
         t.source_packets[10].pts = 10 * frame - 0.3;
         t.part_packets[0].pts = 0.1;
       },
       "1 packet(s) are at other times than in the original (first: 0.100 s in the part, -0.300 s in the original)"},
      {"sound is never carried", "Audio",
       [](StreamTask& t) {
         t.picture_reference = export_::TimeReference{0, 10 * frame};
         t.source_packets[10].pts = 10 * frame - 0.3;
         t.source_packets[10].duration = frame;
       },
       "1 packet(s) are at other times than in the original (first: 0.000 s in the part, -0.300 s in the original)"},
      // An MXF file without an index gives no shown times: decode times,
      // each file from its own first packet, and a run that ends before a
      // keyframe.
      {"no shown times, timed by decoding", "Video", [](StreamTask& t) { without_shown_times(t, 13); }, std::nullopt},
      {"no shown times, a run that ends between keyframes", "Video", [](StreamTask& t) { without_shown_times(t, 15); },
       "The part ends between two keyframes of an original that doesn't say in which order its pictures are shown; "
       "its last pictures may be missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files f;
    make_files(f, 20, 10, c.kind == "Audio" ? 4 : 3);
    f.task.kind = c.kind;
    f.task.cut_start = 10 * frame;
    f.task.cut_end = 13 * frame;
    c.change(f.task);
    auto got = prove(f.task);
    EXPECT_TRUE(got.identical);
    EXPECT_EQ(got.ok, !c.note.has_value());
    EXPECT_EQ(got.note, c.note);
  }
}

TEST(StreamCheck, FindsNoRun) {
  struct Case {
    const char* name;
    void (*tamper)(Files&);
    std::string note;
  };
  const Case cases[] = {
      {"one byte flipped late in the part",
       [](Files& f) {
         auto bytes = support::read_file(f.task.part);
         bytes[bytes.size() - 3] ^= 0x01;
         support::write_file(f.task.part, bytes);
       },
       "Bytes differ from the original"},
      {"first packet unknown",
       [](Files& f) {
         auto bytes = support::read_file(f.task.part);
         bytes[f.task.part_packets[0].pos] ^= 0x80;
         support::write_file(f.task.part, bytes);
       },
       "The first packet was not found in the original"},
      {"source list ends first", [](Files& f) { f.task.source_packets.resize(12); },
       "Packets don't line up with the original"},
      {"sizes differ",
       [](Files& f) { f.task.part_packets[1].size -= 1; }, "Packets don't line up with the original"},
      {"source file shorter than its list",
       [](Files& f) {
         auto bytes = support::read_file(f.task.source);
         support::write_file(f.task.source, bytes.substr(0, f.task.source_packets[12].pos + 10));
         f.task.source_packets[12].size = 64;
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files f;
    make_files(f, 20, 10, 3);
    f.task.cut_start = 10 * frame;
    f.task.cut_end = 13 * frame;
    c.tamper(f);
    auto proof = export_::check_stream(f.task, export_::VerifyProgress{});
    if (c.note.empty()) {
      // A file that ends under the reader is an I/O failure, not an outcome.
      EXPECT_FALSE(proof.has_value());
      continue;
    }
    ASSERT_TRUE(proof.has_value()) << proof.error();
    EXPECT_FALSE(proof->check.identical);
    EXPECT_FALSE(proof->check.ok);
    EXPECT_EQ(proof->check.note, c.note);
    EXPECT_FALSE(proof->offset.has_value());
  }
}

TEST(StreamCheck, EmptyPartStream) {
  Files f;
  make_files(f, 20, 10, 0);
  f.task.kind = "Audio";
  f.task.cut_start = 10 * frame;
  f.task.cut_end = 13 * frame;
  auto got = prove(f.task);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.note, "Audio track is empty in the part");
  f.task.cut_start = 30 * frame;
  f.task.cut_end = 33 * frame;
  got = prove(f.task);
  EXPECT_TRUE(got.ok);
  EXPECT_TRUE(got.identical);
  EXPECT_EQ(got.note, "No data in this stretch of the original either");
}

TEST(StreamCheck, OffsetAndNearestMatch) {
  // Source packets 4 and 12 carry the same bytes; the part's copy of them
  // sits at part time 0. The one nearest the target wins, the earlier one
  // on a tie.
  struct Case {
    const char* name;
    std::optional<double> video_offset;
    double cut_start;
    double want_offset;
  };
  const Case cases[] = {
      {"near the cut start", std::nullopt, 12 * frame, 12 * frame},
      {"placed by the video offset", 4 * frame, 12 * frame, 4 * frame},
      {"a tie keeps file order", std::nullopt, 8 * frame, 4 * frame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files f;
    make_files(f, 20, 12, 1);
    auto bytes = support::read_file(f.task.source);
    bytes.replace(f.task.source_packets[4].pos, 64, f.payloads[12]);
    support::write_file(f.task.source, bytes);
    f.task.kind = "Data";
    f.task.cut_start = c.cut_start;
    f.task.cut_end = c.cut_start + frame;
    f.task.video_offset = c.video_offset;
    auto proof = export_::check_stream(f.task, export_::VerifyProgress{});
    ASSERT_TRUE(proof.has_value());
    ASSERT_TRUE(proof->offset.has_value());
    EXPECT_NEAR(*proof->offset, c.want_offset, 1e-9);
  }
}

// The "verify" fractions a check reports, from whatever thread.
struct ProgressLog {
  ProgressLog(std::uint64_t position, double total) {
    progress.position = position;
    progress.total = total;
    progress.handle.send_event = [this](std::string_view, const json::Value& p) {
      std::lock_guard<std::mutex> hold(lock);
      fractions.push_back(p["fraction"].get<double>());
    };
  }
  std::mutex lock;
  std::vector<double> fractions;
  export_::VerifyProgress progress;
};

TEST(StreamCheck, ChunkedCompareReportsAndCancels) {
  Files f;
  // 20 MiB in five packets of 4 MiB: three chunks of 8, 8 and 4 MiB.
  make_files(f, 6, 0, 5, 4 * 1024 * 1024);
  f.task.cut_start = 0;
  f.task.cut_end = 5 * frame;
  ProgressLog log(1, 2);
  auto& progress = log.progress;
  auto& fractions = log.fractions;
  auto proof = export_::check_stream(f.task, progress);
  ASSERT_TRUE(proof.has_value()) << proof.error();
  EXPECT_TRUE(proof->check.ok);
  EXPECT_EQ(proof->check.bytes, 20u * 1024 * 1024);
  ASSERT_EQ(fractions.size(), 3u);
  EXPECT_NEAR(fractions[0], (1 + 0.4) / 2, 1e-9);
  EXPECT_NEAR(fractions[2], 1.0, 1e-9);

  export_::CANCEL = true;
  auto cancelled = export_::check_stream(f.task, progress);
  export_::CANCEL = false;
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "Cancelled");
}

// Flips one byte of a file in place.
void flip_byte(const std::string& path, std::uint64_t at) {
  support::fs::path p(path);
  std::fstream file(p, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(at));
  char c = 0;
  file.get(c);
  file.seekp(static_cast<std::streamoff>(at));
  file.put(static_cast<char>(c ^ 0x5a));
}

// A run of 64 MiB or more is compared by several threads at once; the
// outcome is the one a single pass from the run's start would give. The
// steps change the files in turn, as the fixture is costly to make.
TEST(StreamCheck, LargeRunsAreComparedInLanes) {
  constexpr std::uint64_t mib = 1024 * 1024;
  Files f;
  make_files(f, 16, 0, 16, 4 * mib);  // 64 MiB: two lanes
  f.task.cut_start = 0;
  f.task.cut_end = 16 * frame;
  ProgressLog log(0, 1);
  auto& progress = log.progress;
  auto& fractions = log.fractions;
  const auto in_packet = [&](std::size_t k) { return f.task.part_packets[k].pos + 1000; };
  {
    SCOPED_TRACE("identical");
    auto proof = export_::check_stream(f.task, progress);
    ASSERT_TRUE(proof.has_value()) << proof.error();
    EXPECT_TRUE(proof->check.ok);
    EXPECT_TRUE(proof->check.identical);
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
  }
  {
    SCOPED_TRACE("a difference in the last lane");
    flip_byte(f.task.part, in_packet(15));
    auto proof = export_::check_stream(f.task, progress);
    flip_byte(f.task.part, in_packet(15));
    ASSERT_TRUE(proof.has_value()) << proof.error();
    EXPECT_FALSE(proof->check.identical);
    EXPECT_EQ(proof->check.note, "Bytes differ from the original");
  }
  // The source now ends 1 MiB into its last packet.
  ASSERT_EQ(::truncate(f.task.source.c_str(), static_cast<off_t>(f.task.source_packets[15].pos + mib)), 0);
  {
    SCOPED_TRACE("the source ends early in the last lane");
    auto proof = export_::check_stream(f.task, progress);
    ASSERT_FALSE(proof.has_value());
    EXPECT_EQ(proof.error(), "The file ends before the bytes of a packet");
  }
  {
    SCOPED_TRACE("a difference in the first lane comes before the source's early end");
    flip_byte(f.task.part, in_packet(1));
    auto proof = export_::check_stream(f.task, progress);
    ASSERT_TRUE(proof.has_value()) << proof.error();
    EXPECT_EQ(proof->check.note, "Bytes differ from the original");
  }
}

TEST(StreamCheck, TransportStreamsCompareByHash) {
  Files f;
  make_files(f, 20, 10, 3);
  f.task.cut_start = 10 * frame;
  f.task.cut_end = 13 * frame;
  // Positions that address no payload: the bytes there are all alike.
  support::write_file(f.task.part, std::string(1000, 'G'));
  support::write_file(f.task.source, std::string(2000, 'G'));
  export_::PacketHashes part, source;
  for (std::size_t j = 0; j < 20; ++j) source[f.task.source_packets[j].pos] = "MD5:" + std::to_string(j);
  for (std::size_t k = 0; k < 3; ++k) part[f.task.part_packets[k].pos] = "MD5:" + std::to_string(10 + k);
  f.task.source_hashes = source;
  f.task.part_hashes = part;
  auto got = prove(f.task);
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.note, std::nullopt);

  (*f.task.part_hashes)[f.task.part_packets[2].pos] = "MD5:x";
  got = prove(f.task);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.note, "Bytes differ from the original");
}

TEST(StreamCheck, HashedPacketsFromFfprobeJson) {
  // Transport streams: some packets have no position; each keeps its place.
  const std::string json = R"({"packets":[
    {"stream_index":0,"pts_time":"1.120000","dts_time":"1.040000","size":"3397","pos":"576","flags":"K_",
     "side_data_list":[{}],"data_hash":"MD5:aa"},
    {"stream_index":1,"pts_time":"N/A","dts_time":"1.080000","size":"10","flags":"_D","data_hash":"MD5:bb"},
    {"stream_index":1,"size":"x","flags":"__","data_hash":"MD5:cc"},
    {"stream_index":0,"pts_time":"1.16","size":"12","pos":"N/A","flags":"__","data_hash":"MD5:dd"}]})";
  auto got = export_::parse_hashed_packets(json);
  ASSERT_EQ(got.lists[0].size(), 2u);
  ASSERT_EQ(got.lists[1].size(), 1u);
  const auto& first = got.lists[0][0];
  EXPECT_DOUBLE_EQ(first.pts, 1.12);
  EXPECT_EQ(first.size, 3397u);
  EXPECT_TRUE(first.key);
  EXPECT_FALSE(first.discard);
  const auto& sound = got.lists[1][0];
  EXPECT_DOUBLE_EQ(sound.pts, 1.08);
  EXPECT_TRUE(sound.discard);
  EXPECT_EQ(got.hashes[0][first.pos], "MD5:aa");
  EXPECT_EQ(got.hashes[1][sound.pos], "MD5:bb");
  EXPECT_EQ(got.hashes[0][got.lists[0][1].pos], "MD5:dd");
  EXPECT_TRUE(export_::parse_hashed_packets("not json").lists.empty());
}

// Uncompressed sound: a source of 20 packets of 100 samples (8 bytes each,
// 1000 a second), and a part of the samples [first, end) that its own
// reader splits into packets of 64 samples, its times from 0.
struct SoundFiles {
  support::TempDir dir;
  StreamTask task;
};

constexpr std::uint64_t sample_bytes = 8;
constexpr double sample_rate = 1000;

void make_sound(SoundFiles& f, std::size_t first, std::size_t end,
                const std::function<void(std::string&)>& silence = {}) {
  std::string samples = random_bytes(2000 * sample_bytes, 99);
  if (silence) silence(samples);
  std::string source = "SRCHEADER";
  for (std::size_t j = 0; j < 20; ++j) {
    f.task.source_packets.push_back(Packet{j * 0.1, source.size(), 100 * sample_bytes, true, false});
    source += samples.substr(j * 100 * sample_bytes, 100 * sample_bytes);
  }
  std::string part = "PARTHDR";
  for (std::size_t at = first; at < end; at += 64) {
    const std::size_t n = std::min<std::size_t>(64, end - at);
    f.task.part_packets.push_back(
        Packet{static_cast<double>(at - first) / sample_rate, part.size(), n * sample_bytes, true, false});
    part += samples.substr(at * sample_bytes, n * sample_bytes);
  }
  f.task.source = (f.dir / "source.bin").string();
  f.task.part = (f.dir / "part.bin").string();
  support::write_file(f.task.source, source);
  support::write_file(f.task.part, part);
  f.task.kind = "Audio";
  f.task.samples = export_::SampleLayout{sample_bytes, sample_rate};
  f.task.cut_start = 0.5;
  f.task.cut_end = 1.2;
}

TEST(StreamCheck, UncompressedSoundIsProvedByItsSamples) {
  struct Case {
    const char* name;
    std::size_t first, end;  // the part's samples
    std::function<void(StreamTask&)> change;
    Outcome want;
    std::optional<double> offset = std::nullopt;
  };
  const auto none = [](StreamTask&) {};
  const Case cases[] = {
      {"split elsewhere, covering the cut", 480, 1250, none, {true, true, std::nullopt}, 0.48},
      {"its first samples missing", 520, 1250, none,
       {true, false, "1 audio packet(s) of the original are missing"}},
      {"its last samples missing", 480, 1150, none, {true, false, "1 audio packet(s) of the original are missing"}},
      {"a sample changed", 480, 1250,
       [](StreamTask& t) {
         auto bytes = support::read_file(t.part);
         bytes[bytes.size() - 1] ^= 0x01;
         support::write_file(t.part, bytes);
       },
       {false, false, "Bytes differ from the original"}},
      {"played slow", 480, 1250,
       [](StreamTask& t) {
         for (auto& p : t.part_packets) p.pts *= 1.01;
       },
       {true, false,
        "9 packet(s) are at other times than in the original (first: 0.259 s in the part, 0.256 s in the original)"}},
      {"flagged inside the cut", 480, 1250, [](StreamTask& t) { t.part_packets[3].discard = true; },
       {true, false, "1 packet(s) marked to be skipped by players"}},
      {"flagged before the cut", 420, 1250, [](StreamTask& t) { t.part_packets[0].discard = true; },
       {true, true, std::nullopt}, 0.42},
      // A packet that is no whole number of samples goes by the packet rules.
      {"not whole samples", 480, 1250, [](StreamTask& t) { t.samples->frame_bytes = 3; },
       {false, false, "The first packet was not found in the original"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoundFiles f;
    make_sound(f, c.first, c.end);
    c.change(f.task);
    auto proof = export_::check_stream(f.task, export_::VerifyProgress{});
    ASSERT_TRUE(proof) << proof.error();
    EXPECT_EQ(proof->check.identical, c.want.identical);
    EXPECT_EQ(proof->check.ok, c.want.ok);
    EXPECT_EQ(proof->check.note, c.want.note);
    if (c.offset) {
      ASSERT_TRUE(proof->offset);
      EXPECT_NEAR(*proof->offset, *c.offset, 1e-9);
    }
  }
}

// A part that begins in silence: any place of the source's silence
// matches its first samples, so it is placed by where its samples first
// change.
TEST(StreamCheck, SoundThatBeginsInSilenceIsPlacedWhereItChanges) {
  SoundFiles f;
  make_sound(f, 450, 1250, [](std::string& s) {
    std::fill(s.begin() + 400 * sample_bytes, s.begin() + 600 * sample_bytes, '\0');
  });
  auto proof = export_::check_stream(f.task, export_::VerifyProgress{});
  ASSERT_TRUE(proof) << proof.error();
  EXPECT_TRUE(proof->check.ok) << proof->check.note.value_or("");
  ASSERT_TRUE(proof->offset);
  EXPECT_NEAR(*proof->offset, 0.45, 1e-9);
}

}  // namespace
