// The preview scope: the files the page's own video element may read
// through the shell's loopback asset server. It starts empty; the page
// admits one clip at a time after probing it, and nothing is ever removed.
#pragma once

#include "base/result.h"

#include <string>

namespace media {

// Canonicalises the path (every symbolic link resolved, no "." or ".."
// left), requires a regular file there and admits exactly that canonical
// path. Admitting a file again is harmless. Answers nothing or an error
// text for the page.
Result<void> allow_preview(const std::string& path);

// True when this canonical path was admitted. Safe to call from any thread
// (the asset server asks from its own).
bool preview_admitted(const std::string& canonical_path);

}  // namespace media
