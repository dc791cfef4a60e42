// Clip discovery: the files, folders and whole camera cards the user
// chose or dropped, expanded into the flat list of clip files to probe.
//
// Folders are walked to depth 8 (the chosen path is depth 0), each
// folder's entries in byte order of their names. Hidden entries, and below
// the chosen folder any folder whose path has a component named sub,
// proxy, proxies or thmbnl (any case), are left out; so is a found entry
// whose name is not valid UTF-8, since its text form would name another
// file. Only clip extensions (mov, mp4, m4v, mxf, mts, m2ts, any case) are
// kept. Nothing here fails: what cannot be read adds nothing.
#pragma once

#include <string>
#include <vector>

namespace media {

// Collects every given path in order, then drops each entry that equals
// the one directly before it.
std::vector<std::string> scan_paths(const std::vector<std::string>& paths);

// Appends the clips at or below `path` (at `depth`) to `out`.
void collect(const std::string& path, std::vector<std::string>& out, int depth);

}  // namespace media
