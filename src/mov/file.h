// The file operations only the QuickTime module needs, each failing with
// the system's own message and no lead-in; opening, sizes and descriptors
// are the shared ones of base/files.h.
#pragma once

#include "base/files.h"
#include "base/result.h"

#include <cstdint>
#include <string>

namespace mov {

// Reading and writing, never creating or truncating, never through a
// symbolic link: a part is rewritten in place and only where it lies.
Result<files::Handle> open_for_update(const std::string& path);

// Exactly n bytes at pos; fewer (the end of the file) is an error.
Result<std::string> read_at(int fd, std::uint64_t pos, std::uint64_t n);
Result<void> write_at(int fd, std::uint64_t pos, const std::string& bytes);
Result<void> truncate_to(int fd, std::uint64_t size);
Result<void> sync_data(int fd);
// Replaces everything from `offset` to the end of the file with `tail`,
// flushed to the storage device. The room is reserved before the first
// write, so a full disk fails with the file untouched; should a write fail
// later all the same, the old end is put back as far as the system allows.
Result<void> replace_tail(const std::string& path, std::uint64_t offset, const std::string& tail);
// Writes `bytes` over the file's own at `pos`, flushed to the storage
// device; the file keeps its size where they fit inside it.
Result<void> write_in_place(const std::string& path, std::uint64_t pos, const std::string& bytes);
// Closes now and reports the system's message of a failed close.
Result<void> close_file(files::Handle& f);

}  // namespace mov
