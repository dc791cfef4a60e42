// Panasonic camera XML rewritten for a part.
//
// Panasonic cameras keep the clip's own XML (EditUnit, Duration,
// StartTimecode, ...) in a QuickTime metadata entry. A part that kept the
// XML unchanged would claim the whole clip's length and start; only the
// Duration and the StartTimecode are rewritten, everything else stays byte
// for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace export_ {

// The XML with Duration (in the XML's own edit units) set to the part's
// length and, when given, StartTimecode set to the part's start; nothing
// when the layout is not recognised.
std::optional<std::string> panasonic_xml_for_part(double part_seconds, std::string_view xml,
                                                  const std::optional<std::string>& start_tc);

// The text with the content of the first <tag>...</tag> replaced by
// `value`; nothing when no such element is found. Tags are matched
// exactly, so an element written with attributes is not found.
std::optional<std::string> replace_first(std::string_view text, std::string_view tag, std::string_view value);

}  // namespace export_
