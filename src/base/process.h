// Ending this process.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace process {

// Ends the process at once with `code`, once standard output and error
// are flushed. No static is torn down: other threads (an export's, a
// library's) may still be running and using them.
[[noreturn]] inline void exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace process
