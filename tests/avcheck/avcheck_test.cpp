#include "avcheck/avcheck.h"

#include "support/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace {

using support::TempDir;

TEST(Avcheck, CountsVideoAndSoundTracks) {
  TempDir dir;
  const auto clip = (dir / "clip.mov").string();
  ASSERT_TRUE(support::make_clip({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi",
                                  "-i", "sine=frequency=440:duration=1", "-f", "lavfi", "-i",
                                  "sine=frequency=880:duration=1", "-map", "0", "-map", "1", "-map", "2", "-c:v",
                                  "libx264", "-c:a", "aac", "-timecode", "01:00:00:00", clip}));
  auto counts = avcheck::tracks(clip);
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (avcheck::TrackCounts{1, 2, 0}));
}

TEST(Avcheck, NothingWhenItCannotTell) {
  TempDir dir;
  support::write_file(dir / "garbage.mov", std::string(4096, 'x'));
  EXPECT_EQ(avcheck::tracks((dir / "missing.mov").string()), std::nullopt);
  EXPECT_EQ(avcheck::tracks((dir / "garbage.mov").string()), std::nullopt);
  EXPECT_EQ(avcheck::tracks(std::string("a\0b.mov", 7)), std::nullopt);
}

TEST(Avcheck, OtherStreamsOnlyCountZero) {
  TempDir dir;
  const auto srt = dir / "subs.srt";
  support::write_file(srt, "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n");
  const auto clip = (dir / "subs.mkv").string();
  ASSERT_TRUE(support::make_clip({"-i", srt.string(), "-c:s", "srt", clip}));
  auto counts = avcheck::tracks(clip);
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (avcheck::TrackCounts{0, 0, 0}));
}

// Bytes this process has read so far (every read call, page cache or not).
std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// Once every stream is announced, the census stops reading: a long clip
// whose index lies at its end (as ffmpeg writes a MOV) costs the same as
// a short one, not a read of the whole file.
TEST(Avcheck, ACensusReadsOnlyWhatAnnouncesTheStreams) {
  TempDir dir;
  const auto clip = (dir / "long.mov").string();
  ASSERT_TRUE(support::make_clip({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=30", "-f", "lavfi",
                                  "-i", "sine=frequency=440:duration=30", "-c:v", "rawvideo", "-pix_fmt", "uyvy422",
                                  "-c:a", "pcm_s16le", clip}));
  const auto size = std::filesystem::file_size(clip);
  ASSERT_GT(size, 100u << 20);
  // GStreamer reads its plugin registry the first time.
  ASSERT_TRUE(avcheck::tracks_here(clip));
  const auto before = bytes_read();
  auto counts = avcheck::tracks_here(clip);
  const auto read = bytes_read() - before;
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (avcheck::TrackCounts{1, 1, 0}));
  EXPECT_LT(read, size / 20) << read << " of " << size << " bytes read";
}

TEST(Avcheck, ParallelCallsFromManyThreads) {
  TempDir dir;
  const auto clip = (dir / "a.mp4").string();
  ASSERT_TRUE(support::make_clip({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v",
                                  "libx264", clip}));
  std::vector<std::future<std::optional<avcheck::TrackCounts>>> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(std::async(std::launch::async, [&] { return avcheck::tracks(clip); }));
  for (auto& c : calls) EXPECT_EQ(c.get(), (avcheck::TrackCounts{1, 0, 0}));
}

// Stand-ins for the census helper: what a crashing or hanging GStreamer
// leaves the parent with.
std::string stand_in(const TempDir& dir, const std::string& name, const std::string& body) {
  auto p = dir / name;
  support::write_file(p, "#!/bin/sh\n" + body);
  support::make_executable(p);
  return p.string();
}

TEST(Avcheck, ACensusChildThatDiesOrHangsAnswersNothing) {
  TempDir dir;
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::string body;
    std::vector<avcheck::Census> want;
  };
  const avcheck::TrackCounts one_each{1, 1, 0};
  const Case cases[] = {
      {"segfault", "kill -SEGV $$\n", {std::nullopt, std::nullopt}},
      {"abort", "kill -ABRT $$\n", {std::nullopt, std::nullopt}},
      {"hangs", "exec sleep 30\n", {std::nullopt, std::nullopt}},
      // The answer for the first file came before the crash on the second.
      {"dies_after_one", "echo '1 1'\nkill -SEGV $$\n", {one_each, std::nullopt}},
      // A line cut short is no answer; nor is a line that doesn't read.
      {"half_a_line", "printf '1 1\\n0 '\nexec sleep 30\n", {one_each, std::nullopt}},
      {"garbage", "echo 'x y'\necho -\n", {std::nullopt, std::nullopt}},
      {"answers", "echo '1 1'\necho '0 2'\n", {one_each, avcheck::TrackCounts{0, 2, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto helper = stand_in(dir, c.name, c.body);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(avcheck::tracks_with(helper, {"/a.mov", "/b.mov"}, 1s), c.want);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  }
  EXPECT_EQ(avcheck::tracks_with((dir / "no-helper").string(), {"/a.mov"}, 1s), std::vector<avcheck::Census>{std::nullopt});
}

TEST(Avcheck, AnswerLinesReadBack) {
  for (const avcheck::Census& c : {avcheck::Census{}, avcheck::Census{avcheck::TrackCounts{1, 2, 0}}})
    EXPECT_EQ(avcheck::read_answer(avcheck::answer_line(c)), c);
  EXPECT_EQ(avcheck::read_answer("1 99999999999"), std::nullopt);
  EXPECT_EQ(avcheck::read_answer("1"), std::nullopt);
}

}  // namespace
