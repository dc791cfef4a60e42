// Text from outside (tool output, camera strings, paths): UTF-8 with every
// invalid sequence replaced by U+FFFD, and the one line-splitting rule.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace text {

// Decodes bytes as UTF-8; each invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Decodes as utf8_lossy, then splits at each line feed; one carriage
// return before a line feed is dropped; a final line feed starts no
// further line; empty lines in between count.
std::vector<std::string> split_lines(std::string_view bytes);

// ASCII-only case folding and trimming (locale-independent).
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
std::string_view trim(std::string_view s);
bool iequals(std::string_view a, std::string_view b);

}  // namespace text
