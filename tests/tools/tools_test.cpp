/*
 * Exercises the tools module mostly through small shell scripts written into a temporary folder.
 * These pin down what tools::run promises: stdout on success, the end of stderr on failure,
 * arguments and environment passed on exactly, and no blocking on full or shared pipes. The
 * remaining tests cover how the tools are located, how their status is written as JSON and how an
 * error tail is cut. The status test needs the real ffprobe in the build folder.
 */
#include "tools/tools.h"

#include "base/text.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <sys/stat.h>

namespace {

using support::TempDir;

std::string script(const support::fs::path& p, const std::string& body) {
  support::write_file(p, "#!/bin/sh\n" + body);
  support::make_executable(p);
  return p.string();
}

TEST(ToolsRun, ErrorTextIsTheLastThreeLinesNewestFirst) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  // In "four lines" the oldest, a, falls off. In "crlf lines" the carriage returns go but the
  // blank line still counts as one of the three, hence two separators in a row. The last script
  // kills itself, and what it wrote before is still reported.
  const Case cases[] = {
      {"four lines", "printf 'a\\nb\\nc\\nd\\n' >&2; exit 1", "d | c | b"},
      {"crlf lines", "printf 'x\\r\\n\\r\\ny' >&2; exit 1", "y |  | x"},
      {"one line without lf", "printf 'only' >&2; exit 3", "only"},
      {"stdout dropped on failure", "echo out; exit 1", ""},
      {"signal", "echo killed >&2; kill -9 $$", "killed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tool = script(dir / "tool", c.body);
    auto got = tools::run(tool, {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
  }
}

TEST(ToolsRun, SuccessIsStdoutOnlyWithArgumentsAsGiven) {
  TempDir dir;
  // Prints each argument followed by a bar, then what it could read from stdin. The empty brackets
  // in the result show that there was no input, and "noise" must not appear.
  auto tool = script(dir / "tool", "printf '%s|' \"$@\"; echo noise >&2; read x; echo \"[$x]\"");
  // A shell in between would split, drop or expand these; each has to arrive as one argument, the
  // empty one included.
  auto got = tools::run(tool, {"a b", "", "-x;$(y)", "*"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "a b||-x;$(y)|*|[]\n");
}

// Given entries replace the inherited ones of the same name; the rest of
// this process's environment is passed on as it is.
TEST(ToolsRun, EnvironmentEntriesReplaceInheritedOnes) {
  ::setenv("KELVANE_TEST_KEPT", "kept", 1);
  ::setenv("KELVANE_TEST_SET", "inherited", 1);
  ::setenv("KELVANE_TEST_SET_LONGER", "other", 1);
  // KELVANE_TEST_SET is also the beginning of KELVANE_TEST_SET_LONGER, so this catches a
  // comparison by prefix that forgets the equals sign. The variables are unset before the first
  // ASSERT, which could leave the test early.
  auto got = tools::run("/usr/bin/env", {}, {"KELVANE_TEST_SET=given", "KELVANE_TEST_NEW=new"});
  ::unsetenv("KELVANE_TEST_KEPT");
  ::unsetenv("KELVANE_TEST_SET");
  ::unsetenv("KELVANE_TEST_SET_LONGER");
  ASSERT_TRUE(got) << got.error();
  std::vector<std::string> ours;
  for (const auto& line : text::split_lines(*got))
    if (line.starts_with("KELVANE_TEST_")) ours.emplace_back(line);
  // The order of the environment is not part of the promise.
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, (std::vector<std::string>{"KELVANE_TEST_KEPT=kept", "KELVANE_TEST_NEW=new",
                                            "KELVANE_TEST_SET=given", "KELVANE_TEST_SET_LONGER=other"}));
}

TEST(ToolsRun, MegabyteOnEachPipe) {
  TempDir dir;
  // A megabyte is more than a pipe holds by default. With stderr written between two blocks of
  // stdout, a reader that drains either pipe to its end before the other would hang.
  auto tool = script(dir / "tool", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; "
                                   "head -c 1048576 /dev/zero");
  auto got = tools::run(tool, {});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), 2u * 1048576u);
}

TEST(ToolsRun, CannotStart) {
  TempDir dir;
  // Written without an execute bit, so it exists but starting it is refused.
  support::write_file(dir / "plain", "not a program");
  const std::string missing = (dir / "missing").string();
  auto a = tools::run(missing, {});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Could not start " + missing + ": No such file or directory");
  auto b = tools::run((dir / "plain").string(), {});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "Could not start " + (dir / "plain").string() + ": Permission denied");
  // The byte ff is not valid UTF-8; the message has to carry the replacement character (EF BF BD)
  // in its place.
  const std::string odd = (dir / "bad\xff").string();
  auto c = tools::run(odd, {});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "Could not start " + (dir / "bad\xEF\xBF\xBD").string() + ": No such file or directory");
}

TEST(ToolsRun, ParallelRunsDoNotHoldEachOthersPipes) {
  TempDir dir;
  auto slow = script(dir / "slow", "sleep 2; echo slow");
  auto quick = script(dir / "quick", "echo quick");
  const auto start = std::chrono::steady_clock::now();
  // Futures from std::async wait in their destructors, and this vector is destroyed before the
  // paths and the start time its threads refer to.
  std::vector<std::future<std::chrono::steady_clock::duration>> runs;
  runs.push_back(std::async(std::launch::async, [&] {
    EXPECT_EQ(*tools::run(slow, {}), "slow\n");
    return std::chrono::steady_clock::now() - start;
  }));
  for (int i = 0; i < 7; ++i) {
    // The async policy gives each run its own thread at once; a deferred one would start only at
    // get().
    runs.push_back(std::async(std::launch::async, [&] {
      EXPECT_EQ(*tools::run(quick, {}), "quick\n");
      return std::chrono::steady_clock::now() - start;
    }));
  }
  // Index 0 is the slow run. Had its child inherited the write end of a quick run's pipe, that run
  // would see no end of output for about 2 seconds, beyond the 1.5 allowed.
  for (std::size_t i = 1; i < runs.size(); ++i)
    EXPECT_LT(runs[i].get(), std::chrono::milliseconds(1500)) << "a quick run waited for the slow one";
  EXPECT_GE(runs[0].get(), std::chrono::seconds(2));
}

TEST(ToolsLocate, OnlyRegularFilesInTheFolder) {
  TempDir dir;
  support::write_file(dir / "ffprobe", "x");
  // The right name, but a folder, so it must not be found.
  support::fs::create_directory(dir / "ffmpeg");
  support::write_file(dir / "target", "x");
  support::fs::create_symlink(dir / "target", dir / "linked");
  support::fs::create_symlink(dir / "nowhere", dir / "dangling");
  const auto folder = dir.path.string();
  EXPECT_EQ(tools::locate_in(folder, "ffprobe"), folder + "/ffprobe");
  EXPECT_EQ(tools::locate_in(folder, "ffmpeg"), std::nullopt);
  // A link to a regular file counts, and the answer is the link's own path, not its target's.
  EXPECT_EQ(tools::locate_in(folder, "linked"), folder + "/linked");
  EXPECT_EQ(tools::locate_in(folder, "dangling"), std::nullopt);
  EXPECT_EQ(tools::locate_in(folder, "absent"), std::nullopt);
}

TEST(ToolsStatus, FindsTheToolsNextToTheExecutable) {
  auto status = tools::tools_status();
  const auto bin = support::bin_dir().string();
  EXPECT_EQ(status.ffmpeg, bin + "/ffmpeg");
  EXPECT_EQ(status.ffprobe, bin + "/ffprobe");
  // A tool that was not found is written as null, not left out.
  EXPECT_EQ(json::dump(tools::to_json(tools::ToolsStatus{std::nullopt, "/x/ffprobe"})),
            "{\"ffmpeg\":null,\"ffprobe\":\"/x/ffprobe\"}");
  auto version = tools::run(*status.ffprobe, {"-version"});
  ASSERT_TRUE(version) << version.error();
  EXPECT_NE(version->find("ffprobe version"), std::string::npos);
}

TEST(ToolsErrorTail, BlankLinesCanBePassedOver) {
  // The text holds three lines, a, b and an empty one; the last newline starts no fourth. The
  // empty line comes first in the tail unless blank lines are passed over.
  EXPECT_EQ(tools::error_tail("a\nb\n\n"), " | b | a");
  EXPECT_EQ(tools::error_tail("a\nb\n\n", true), "b | a");
}

}  // namespace
