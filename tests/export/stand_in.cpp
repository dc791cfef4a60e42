/*
 * Exports a part in a child process whose ffmpeg is a shell script, so that a chosen alteration
 * lands before the script reports that ffmpeg is done. The folder's constructor lays out the
 * tools, and an export hands its request down in environment variables. The child, a link to or
 * copy of this program, acts on them in a GoogleTest environment and exits before a test runs; the
 * script starts it again to alter the file.
 */
#include "stand_in.h"

#include "alterations.h"
#include "base/app.h"
#include "export/self_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace testing_export {

namespace {

namespace fs = support::fs;

// GoogleTest sets up environments only if some test is selected, so this must match at least one,
// though none gets to run.
constexpr const char* role_filter = "--gtest_filter=Alterations.*";

// Runs the role the environment asks for, before any test, and ends the
// process with its code; does nothing in a normal test run.
class Roles : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* role = std::getenv("KELVANE_TEST_ROLE");
    if (!role) return;
    // Stays 2 for a role that is neither of the two below.
    int code = 2;
    if (std::string(role) == "export") {
      const char* value = std::getenv("KELVANE_SELFTEST");
      code = export_::self_test(app::Handle{}, value ? value : "");
    } else if (std::string(role) == "tamper") {
      const char* name = std::getenv("KELVANE_TAMPER");
      const char* file = std::getenv("KELVANE_TAMPER_FILE");
      std::string problem = name && *name ? alter(name, file ? file : "") : "";
      if (!problem.empty()) std::fprintf(stderr, "alteration failed: %s\n", problem.c_str());
      code = problem.empty() ? 0 : 1;
    }
    // _Exit flushes no stdio buffers, so output still held there would be lost.
    std::fflush(nullptr);
    std::_Exit(code);
  }
};

const auto* const roles = ::testing::AddGlobalTestEnvironment(new Roles);

// A hard link where the file system allows one, else a copy.
void place_copy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to);
}

void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace

StandInFolder::StandInFolder() {
  // Beside the build's own folder, so the program can be linked, not copied.
  std::string tmpl = (support::bin_dir().parent_path() / "stand-in-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
  const fs::path program = fs::read_symlink("/proc/self/exe");
  place_copy(program, path / "test_export");
  fs::create_symlink(support::ffprobe(), path / "ffprobe");
  const fs::path census = support::bin_dir() / "kelvane-census";
  if (fs::exists(census)) fs::create_symlink(census, path / "kelvane-census");
  // The loop leaves the last argument, the output file, in $last. The role set here overrides the
  // inherited "export", and exec makes the alteration's exit code ffmpeg's own.
  support::write_file(path / "ffmpeg", "#!/bin/sh\n\"" + support::ffmpeg().string() +
                                           "\" \"$@\" || exit $?\n"
                                           "for last; do :; done\n"
                                           "KELVANE_TEST_ROLE=tamper KELVANE_TAMPER_FILE=\"$last\" exec \"" +
                                           (path / "test_export").string() + "\" " + role_filter + "\n");
  support::make_executable(path / "ffmpeg");
}

StandInFolder::~StandInFolder() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

StandInRun StandInFolder::export_part(const std::string& source, double in, double out, const std::string& out_dir,
                                      const std::string& alteration) const {
  std::ostringstream value;
  // For example, 2 and 5 give "source|2|5|out_dir".
  value << source << "|" << in << "|" << out << "|" << out_dir;
  set_env("KELVANE_TEST_ROLE", "export");
  set_env("KELVANE_SELFTEST", value.str());
  set_env("KELVANE_TAMPER", alteration);
  StandInRun run;
  std::string err;
  run.code = support::run({(path / "test_export").string(), role_filter}, &run.output, &err);
  for (const char* name : {"KELVANE_TEST_ROLE", "KELVANE_SELFTEST", "KELVANE_TAMPER"}) ::unsetenv(name);
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("RESULT ", 0) == 0) run.result = json::Value::parse(line.substr(7), nullptr, false);
  // Added after the search, so a RESULT line counts only on standard output.
  run.output += err;
  return run;
}

}  // namespace testing_export
