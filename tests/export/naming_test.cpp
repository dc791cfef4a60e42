/*
 * Checks how an export's output gets its name and its place on disk. A base name comes from the
 * user's wish, else the clip's timecode, else the cut's start in seconds, and takes its extension
 * from the source path. Reserving then creates an empty file under the first free variant of that
 * name. The tests that touch the disk each work in their own temporary folder.
 */
#include "export/naming.h"

#include "helpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace export_;
using support::TempDir;

TEST(ExportNaming, BaseNamesAndExtensions) {
  struct Case {
    const char* source;
    const char* name;
    double cut_start;
    const char* timecode;  // nullptr: the clip has none
    const char* want;      // base "." extension
  };
  // Seconds are padded to four digits and rounded to hundredths, so 12345.678 gives 12345-68s.
  // Dots in the stem become dashes in the seconds form but stay in the timecode form, and a source
  // without an extension gets mov.
  const Case cases[] = {
      {"/card/clip.MXF", "", 5.0, nullptr, "clip_0005-00s.MXF"},
      {"/card/A.B.mov", "", 12.5, nullptr, "A-B_0012-50s.mov"},
      {"/card/long.mp4", "", 12345.678, nullptr, "long_12345-68s.mp4"},
      {"/card/C0001.MP4", "", 1.0, "10:00:01:12", "C0001_10-00-01-12.MP4"},
      {"/card/C0002.MTS", "", 1.0, "00:59:49;00", "C0002_00-59-49-00.MTS"},
      {"/card/A.B.mov", "", 1.0, "01:00:00:00", "A.B_01-00-00-00.mov"},
      {"/card/clip.mov", "  ", 0.0, nullptr, "clip_0000-00s.mov"},
      {"/card/clip.mov", " x ", 0.0, nullptr, " x .mov"},
      {"/card/clip.mov", "../x", 0.0, nullptr, "x.mov"},
      {"/card/clip.mov", "sub/", 2.0, nullptr, "clip_0002-00s.mov"},
      {"/card/noext", "", 0.0, nullptr, "noext_0000-00s.mov"},
      {"/card/.hidden", "", 0.0, nullptr, "-hidden_0000-00s.mov"},
      {"/", "", 0.0, nullptr, "part_0000-00s.mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + std::string(" / '") + c.name + "'");
    std::string base;
    // A name that is empty, blank or ends in a slash yields no value and falls through to the
    // timecode or seconds. A usable one gets no time suffix: "../x" is cut to "x", while " x "
    // keeps its spaces.
    if (auto wanted = wanted_base(c.name))
      base = *wanted;
    else if (c.timecode)
      base = base_from_timecode(source_stem(c.source), c.timecode);
    else
      base = base_from_seconds(source_stem(c.source), c.cut_start);
    EXPECT_EQ(base + "." + extension_text(c.source), c.want);
  }
}

TEST(ExportNaming, ReservationTakesTheFirstFreeNameAndNeverALink) {
  TempDir dir;
  const std::string folder = dir.path.string();
  auto first = reserve_output(folder, "clip_0005-00s", "MXF");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, folder + "/clip_0005-00s.MXF");
  // The trailing slash must not be doubled in the returned path.
  auto second = reserve_output(folder + "/", "clip_0005-00s", "MXF");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, folder + "/clip_0005-00s_2.MXF");

  // A dangling link and a link to an existing file both count as taken;
  // nothing is created at the link's target.
  ASSERT_EQ(::symlink((dir / "target-absent").c_str(), (dir / "clip_0005-00s_3.MXF").c_str()), 0);
  support::write_file(dir / "victim", "keep");
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "clip_0005-00s_4.MXF").c_str()), 0);
  auto fifth = reserve_output(folder, "clip_0005-00s", "MXF");
  ASSERT_TRUE(fifth);
  EXPECT_EQ(*fifth, folder + "/clip_0005-00s_5.MXF");
  EXPECT_FALSE(support::fs::exists(dir / "target-absent"));
  EXPECT_EQ(support::read_file(dir / "victim"), "keep");

  // lstat doesn't follow links, so a link left under the reserved name would fail the regular-file
  // check.
  struct stat st {};
  ASSERT_EQ(::lstat(fifth->c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
}

TEST(ExportNaming, FolderCreationAndItsFailure) {
  TempDir dir;
  EXPECT_TRUE(make_folder((dir / "a/b/c").string()));
  // A folder that already exists counts as success.
  EXPECT_TRUE(make_folder((dir / "a/b/c").string()));
  support::write_file(dir / "file", "x");
  auto got = make_folder((dir / "file/sub").string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Could not create the folder: Not a directory");
  // Root ignores the permission bits, so the refusal can only be provoked as another user.
  if (::geteuid() != 0) {
    ::chmod(dir.path.c_str(), 0500);
    auto denied = reserve_output(dir.path.string(), "x", "mov");
    ::chmod(dir.path.c_str(), 0700);
    // The mode is restored before this check because a failing ASSERT leaves the test at once.
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), "Could not create the file: Permission denied");
  }
}

TEST(ExportNaming, SameFileGuard) {
  TempDir dir;
  support::write_file(dir / "src.mov", "x");
  // The link points back at its own folder, giving one file two paths.
  ASSERT_EQ(::symlink(dir.path.c_str(), (dir / "via").c_str()), 0);
  EXPECT_TRUE(same_file((dir / "via/src.mov").string(), (dir / "src.mov").string()));
  // The folder must exist for "sub/.." to resolve.
  support::fs::create_directory(dir / "sub");
  EXPECT_TRUE(same_file((dir / "sub/../src.mov").string(), (dir / "via/src.mov").string()));
  EXPECT_FALSE(same_file((dir / "other.mov").string(), (dir / "src.mov").string()));
  EXPECT_FALSE(same_file((dir / "src.mov").string(), (dir / "gone.mov").string()));
  // Without the explicit length the string would end at the NUL.
  EXPECT_TRUE(has_nul(std::string("a\0b", 3)));
  EXPECT_FALSE(has_nul("ab"));
}

}  // namespace
