// The development switches the page asks for at start-up.
#pragma once

#include "base/json.h"

#include <optional>
#include <string>
#include <vector>

namespace shell {

struct DevOptions {
  std::vector<std::string> open;  // paths the page adds at once
  bool autoplay = false;
  bool autopause = false;
  std::optional<std::string> export_to;
  bool queue_only = false;
};

// Built anew from the environment at every call.
DevOptions dev_options();
json::Value to_json(const DevOptions& o);

// KELVANE_OPEN's value split at every '|', empty pieces dropped, the others
// kept as they are (no trimming).
std::vector<std::string> split_open_paths(const std::string& value);

}  // namespace shell
