// Admission to the preview scope: exactly one canonical file per call.
#include "media/preview_scope.h"

#include "support/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

namespace fs = support::fs;

// allow_preview resolves the path it gets and admits the result, while preview_admitted looks up
// the string as given. That is why link.mov, the very name used to admit a.mov, is itself still
// refused.
TEST(MediaPreviewScope, AdmitsTheCanonicalFileOnly) {
  support::TempDir dir;
  support::write_file(dir / "a.mov", "x");
  support::write_file(dir / "b.mov", "x");
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "a.mov", dir / "link.mov");
  const auto canonical = fs::canonical(dir / "a.mov").string();
  EXPECT_FALSE(media::preview_admitted(canonical));
  auto got = media::allow_preview((dir / "sub" / ".." / "link.mov").string());
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(media::preview_admitted(canonical));
  EXPECT_FALSE(media::preview_admitted((dir / "link.mov").string()));
  EXPECT_FALSE(media::preview_admitted(fs::canonical(dir / "b.mov").string()));
  // Admitting a file opens neither its folder nor, as b.mov shows, its siblings.
  EXPECT_FALSE(media::preview_admitted(fs::canonical(dir.path).string()));
  EXPECT_TRUE(media::allow_preview(canonical));
  EXPECT_TRUE(media::preview_admitted(canonical));
}

TEST(MediaPreviewScope, Refusals) {
  support::TempDir dir;
  fs::create_directory(dir / "folder");
  // A symlink can be made to a target that does not exist. Resolving it then fails, and the
  // message names the link, not gone.mov.
  fs::create_symlink(dir / "gone.mov", dir / "dangling.mov");
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {(dir / "folder").string(), "Cannot preview " + (dir / "folder").string() + ": not a regular file"},
      {(dir / "missing.mov").string(), "Cannot preview " + (dir / "missing.mov").string() + ": No such file or directory"},
      {(dir / "dangling.mov").string(), "Cannot preview " + (dir / "dangling.mov").string() + ": No such file or directory"},
      {"/dev/null", "Cannot preview /dev/null: not a regular file"},
      {"", "Cannot preview : No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = media::allow_preview(c.path);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
  }
  // A refusal must leave nothing admitted. The missing paths are not asked about, since
  // fs::canonical throws for a path that does not exist.
  EXPECT_FALSE(media::preview_admitted(fs::canonical(dir / "folder").string()));
  EXPECT_FALSE(media::preview_admitted("/dev/null"));
}

// Admissions from one thread while another asks.
TEST(MediaPreviewScope, ReadWhileAdmitting) {
  support::TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 200; ++i) {
    files.push_back((dir / ("c" + std::to_string(i) + ".mov")).string());
    support::write_file(files.back(), "x");
  }
  // Filled before the thread starts and not changed afterwards, so both threads can read it
  // without a lock.
  std::vector<std::string> canonical;
  for (const auto& f : files) canonical.push_back(fs::canonical(f).string());
  std::atomic<bool> done = false;
  std::atomic<int> seen = 0;
  std::thread asker([&] {
    while (!done)
      for (const auto& c : canonical) seen += media::preview_admitted(c) ? 1 : 0;
  });
  bool all_admitted = true;
  // The call stands left of && so that it still runs for the remaining files after one has failed.
  for (const auto& f : files) all_admitted = media::allow_preview(f).has_value() && all_admitted;
  done = true;
  // Joined while the locals it captured by reference still exist; destroying a joinable
  // std::thread would end the process.
  asker.join();
  EXPECT_TRUE(all_admitted);
  for (const auto& c : canonical) EXPECT_TRUE(media::preview_admitted(c));
}

}  // namespace
