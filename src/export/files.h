// Small file helpers of the export engine.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>

namespace export_ {

// The system's text for an errno value.
std::string system_text(int err);

// `path` made absolute against the working folder, without touching the
// file: ffmpeg and ffprobe read "-x.mov" as an option and "concat:a|b" as
// a protocol, never a path starting with "/".
std::string absolute_path(const std::string& path);

// Reads exactly buffer.size() bytes at `offset` of an open file; fails with
// the system's text, or with its own text when the file ends first.
Result<void> read_fully_at(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer);

}  // namespace export_
