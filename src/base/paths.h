// Joining a folder and a name, and the absolute form of a path that ffmpeg,
// ffprobe and the export's records are given. Paths are the file system's
// own bytes; nothing here touches the file.
#pragma once

#include <string>

namespace paths {

// folder joined with name; a bare name stays relative to the working folder.
std::string join_path(const std::string& folder, const std::string& name);

// `path` made absolute against the working folder: ffprobe and ffmpeg read
// "-x.mov" as an option and "concat:a|b" as a protocol, never a path
// starting with "/". When the working folder cannot be told, "./" in front
// does the same. An empty path names no file and stays empty.
std::string absolute_path(const std::string& path);

}  // namespace paths
