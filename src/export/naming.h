// The part file's name and folder: the automatic base name, the wanted
// name, the extension, and the reservation of a free name.
#pragma once

#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace export_ {

// The source's extension as text, case kept; "mov" when it has none.
std::string extension_text(const std::string& source);

// The source's file name without its last extension; "part" when the
// path has no file name.
std::string source_stem(const std::string& source);

// A wanted name reduced to its last path component, kept as given
// (spaces included); nothing when it is blank, so the engine names the file.
std::optional<std::string> wanted_base(std::string_view name);

// "{stem}_{seconds:07.2}s" with every "." of it turned into "-":
// A.B at 12.5 s gives A-B_0012-50s.
std::string base_from_seconds(const std::string& stem, double cut_start);

// "{stem}_{timecode}" with ":" and ";" of the timecode turned into "-".
std::string base_from_timecode(const std::string& stem, std::string_view timecode);

// Creates the folder and its missing parents (an existing one is fine).
Result<void> make_folder(const std::string& folder);

// Reserves the first free name of base.ext, base_2.ext, base_3.ext, ... in
// the folder by creating it, empty, exclusively and without following a
// link. Any directory entry counts as taken, a dangling link included, so
// nothing is ever written through a link or over an existing file.
Result<std::string> reserve_output(const std::string& folder, const std::string& base, const std::string& ext);

// True when both paths resolve to the same file; a path that cannot be
// resolved gives no clash.
bool same_file(const std::string& output, const std::string& source);

// True when a text holds a NUL byte, which no file name can.
bool has_nul(std::string_view s);

}  // namespace export_
