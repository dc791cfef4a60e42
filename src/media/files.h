// Bounded reads of files next to and inside a clip. Opened non-blocking,
// so a FIFO named like a sidecar never stalls a probe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace media {

// The whole content of a regular file of at most `max_bytes`, or nothing
// (missing, unreadable, a FIFO or device, too large).
std::optional<std::string> read_small_regular_file(const std::string& path, std::uint64_t max_bytes);
// The first bytes of a file, at most `max_bytes`; nothing when it cannot
// be opened or read.
std::optional<std::string> read_file_start(const std::string& path, std::size_t max_bytes);

}  // namespace media
