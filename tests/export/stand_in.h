// A stand-in for ffmpeg that runs the real one and then alters the part it
// wrote, as a buggy muxer would. The export engine finds its tools next to
// its own executable, so the part is exported by a copy of this test
// program in a folder of its own, beside the stand-in, the real ffprobe and
// the census helper. The copy plays two roles, chosen by the environment:
//   KELVANE_TEST_ROLE=export   the headless self-test of KELVANE_SELFTEST
//   KELVANE_TEST_ROLE=tamper   the alteration KELVANE_TAMPER of KELVANE_TAMPER_FILE
#pragma once

#include "base/json.h"
#include "support/support.h"

#include <string>

namespace testing_export {

struct StandInRun {
  int code = -1;            // the self-test's exit code
  json::Value result;       // its RESULT record (null when there was none)
  std::string output;       // standard output and error, for failure messages
};

struct StandInFolder {
  StandInFolder();
  ~StandInFolder();
  StandInFolder(const StandInFolder&) = delete;
  StandInFolder& operator=(const StandInFolder&) = delete;

  // Exports source [in, out) into out_dir through the stand-in, which
  // applies `alteration` (none when empty) to the part ffmpeg wrote.
  StandInRun export_part(const std::string& source, double in, double out, const std::string& out_dir,
                         const std::string& alteration) const;

  support::fs::path path;
};

}  // namespace testing_export
