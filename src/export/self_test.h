// The export self-test: one part of one clip, exported without the user
// interface, reported as lines of text and an exit code, so scripts and CI
// can run the whole export path headless.
#pragma once

#include "base/app.h"

#include <cstdint>
#include <string_view>

namespace export_ {

// `value` is "source|in|out|outdir". Writes "CLIP", "RESULT" and "SECONDS"
// lines to standard output and failures to standard error. Answers 0 when
// the part is good, 1 when the probe failed or the part is not good, 2 when
// the value is not four pieces.
std::uint8_t self_test(const app::Handle& handle, std::string_view value);

}  // namespace export_
