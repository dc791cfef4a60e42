// The pieces of a clip path as the records show them. ffprobe and ffmpeg
// get a path made absolute (paths::absolute_path).
//
// Paths are the file system's own bytes; the record fields built from them
// are text (invalid UTF-8 replaced by U+FFFD). A trailing "/" and repeated
// separators do not change the pieces.
#pragma once

#include <optional>
#include <string>

namespace media {

// The last component, or nothing when there is none ("/", "a/..", "").
std::optional<std::string> file_name(const std::string& path);
// The path without its last component ("" for a bare name), or nothing
// when the path is a root or empty.
std::optional<std::string> parent_folder(const std::string& path);
// The text after the last "." of the file name; nothing when the name has
// no "." or only begins with one.
std::optional<std::string> file_extension(const std::string& path);
// The file name without its extension.
std::optional<std::string> file_stem(const std::string& path);

}  // namespace media
