// Showing exported files in the desktop's file manager.
#pragma once

#include <string>
#include <vector>

namespace player {

// The paths whose file information can be read (symbolic links followed),
// in their order.
std::vector<std::string> existing_paths(const std::vector<std::string>& paths);

// The folders holding the paths, each once, in the order first met.
std::vector<std::string> containing_folders(const std::vector<std::string>& paths);

}  // namespace player
