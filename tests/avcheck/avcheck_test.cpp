#include "avcheck/avcheck.h"

#include "support/support.h"

#include <gtest/gtest.h>

#include <future>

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

TEST(Avcheck, ParallelCallsFromManyThreads) {
  TempDir dir;
  const auto clip = (dir / "a.mp4").string();
  ASSERT_TRUE(support::make_clip({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v",
                                  "libx264", clip}));
  std::vector<std::future<std::optional<avcheck::TrackCounts>>> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(std::async(std::launch::async, [&] { return avcheck::tracks(clip); }));
  for (auto& c : calls) EXPECT_EQ(c.get(), (avcheck::TrackCounts{1, 0, 0}));
}

}  // namespace
