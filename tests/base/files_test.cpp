/*
 * Checks reading at fixed offsets, the ownership of file descriptors and the joining of paths, on
 * small files in a temporary directory. Failures are compared by their exact text, which is either
 * the caller's own words for a file that ends early or the system's message.
 */
#include "base/files.h"
#include "base/paths.h"

#include "support/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

TEST(Files, ExactReadsAtAnOffset) {
  support::TempDir dir;
  support::write_file(dir / "f", "0123456789");
  auto file = files::open_for_reading((dir / "f").string());
  ASSERT_TRUE(file) << file.error();
  std::uint8_t four[4];
  ASSERT_TRUE(files::read_exact_at(file->fd, 3, four, "ends early"));
  EXPECT_EQ(std::string(four, four + 4), "3456");
  // The file ends first: the caller's own text.
  auto short_read = files::read_exact_at(file->fd, 8, four, "ends early");
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error(), "ends early");
  // An offset no pread can take: the system's text.
  auto far = files::read_exact_at(file->fd, std::numeric_limits<std::uint64_t>::max() - 1, four, "ends early");
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error(), "Invalid argument");
  // With ten bytes in the file, 6 + 4 just fits and 7 + 4 does not. An offset of 11 is refused
  // even for a length of 0.
  EXPECT_TRUE(files::check_within_file(file->fd, 6, 4, "ends early"));
  EXPECT_EQ(files::check_within_file(file->fd, 7, 4, "ends early").error(), "ends early");
  EXPECT_EQ(files::check_within_file(file->fd, 11, 0, "ends early").error(), "ends early");
  EXPECT_EQ(*files::file_size(file->fd), 10u);

  auto missing = files::open_for_reading((dir / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Files, HandleClosesOnceWhenMoved) {
  support::TempDir dir;
  support::write_file(dir / "f", "x");
  int fd = -1;
  {
    auto file = files::open_for_reading((dir / "f").string());
    ASSERT_TRUE(file);
    files::Handle moved = std::move(*file);
    // The handle moved from must give up its descriptor, because both handles are destroyed at the
    // end of this block.
    EXPECT_EQ(file->fd, -1);
    fd = moved.fd;
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  }
  // Nothing is opened after the block, so the old number must now be unknown to the system.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(Paths, AbsoluteAndJoined) {
  const std::string here = std::filesystem::current_path().string();
  struct Case {
    const char* path;
    std::string want;
  };
  // Relative names only get the current directory in front; ".." is not resolved and an empty path
  // stays empty. A name like "-x.mov" then starts with a slash and can't pass for an option.
  const Case cases[] = {
      {"/a/b.mov", "/a/b.mov"},
      {"", ""},
      {"b.mov", here + "/b.mov"},
      {"-x.mov", here + "/-x.mov"},
      {"concat:a|b", here + "/concat:a|b"},
      {"../c", here + "/../c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(paths::absolute_path(c.path), c.want);
  }
  EXPECT_EQ(paths::join_path("", "n"), "n");
  EXPECT_EQ(paths::join_path("/", "n"), "/n");
  EXPECT_EQ(paths::join_path("/a/", "n"), "/a/n");
  EXPECT_EQ(paths::join_path("a", "n"), "a/n");
}

}  // namespace
