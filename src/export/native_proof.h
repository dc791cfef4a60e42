// The proof of what a natively cut MXF part holds besides its packets:
// its content packages, byte for byte (system items and fills included,
// which no packet list shows), and its frame index, whose every entry must
// be the source's with the stream offset moved to the part's essence.
#pragma once

#include "base/result.h"
#include "mxf/clean_range.h"

#include <optional>
#include <string>

namespace export_ {

// Nothing when the part holds the source's frames [first, end) as the cut
// writes them; else the finding. Fails on a read error or a cancel.
Result<std::optional<std::string>> check_native_part(const std::string& source, const std::string& part,
                                                     mxf::FrameRange frames);

}  // namespace export_
