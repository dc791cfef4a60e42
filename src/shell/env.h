// The development switches: environment variables read at the moment of
// use, never cached.
#pragma once

#include <optional>
#include <string>

namespace shell {

// The value of a variable that counts as set: present with a valid
// Unicode (UTF-8) value. An empty value counts as set.
std::optional<std::string> env_value(const char* name);
bool env_set(const char* name);

// True while KELVANE_DEBUG is set: the "[quit] " lines are written.
bool debug_enabled();

// Writes one diagnostic line to standard error in one call, so lines of
// several threads never interleave.
void write_line(const std::string& line);

}  // namespace shell
