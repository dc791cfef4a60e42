// Opening an address in the desktop's browser.
#pragma once

#include "base/result.h"

#include <string>

namespace shell {

// Starts the desktop's opener (absolute path, no shell) with the address
// as its one argument and standard streams inherited, without waiting for
// it; a thread of its own reaps it, so it never stays a zombie. Fails with
// the system's text when the opener cannot be started.
Result<void> open_in_browser(const std::string& url, const char* opener);

}  // namespace shell
