// What the export reads of ffprobe's JSON: members that may be missing or
// of another type, and the numbers ffprobe writes as text.
#pragma once

#include "base/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace export_ {

// The member, or null when the object lacks it or isn't an object.
const json::Value& field(const json::Value& object, std::string_view key);

// A text tag of the probed file's format ("major_brand"), or nothing.
std::optional<std::string> format_tag(const json::Value& probe, std::string_view key);

// A finite number written as text ("2.548333"); nothing otherwise.
std::optional<double> number_text(const json::Value& v);

// Where a stream's description says it ends, in its packet times: its
// start time plus its length. A QuickTime stream's length is what its
// edit list shows.
std::optional<double> stream_end(const json::Value& stream);

}  // namespace export_
