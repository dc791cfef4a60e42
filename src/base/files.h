// The file operations every module shares: a descriptor that closes
// itself, the system's text for an errno value, and exact reads at an
// offset. Failures are the system's own message with no lead-in; the text
// for a file that ends too early is the caller's, since each module words
// it its own way.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace files {

// An open file descriptor, closed when the holder goes, so no error path
// leaves a file open.
struct Handle {
  int fd = -1;
  Handle() = default;
  explicit Handle(int f) : fd(f) {}
  Handle(Handle&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Handle& operator=(Handle&& o) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();
};

// Closes a bare descriptor (a pipe end) if open, and marks it closed.
void close_fd(int& fd);

// The system's text for an errno value ("No such file or directory").
std::string system_text(int error_number);

// Opens with `flags` plus O_CLOEXEC, retried on interruption.
Result<Handle> open_file(const std::string& path, int flags);
// Read-only.
Result<Handle> open_for_reading(const std::string& path);

Result<std::uint64_t> file_size(int fd);

// One pread of at most into.size() bytes, retried on interruption; the
// count read (0 at the end of the file). An offset beyond what the system
// can address fails with its text for EINVAL.
Result<std::size_t> read_some_at(int fd, std::uint64_t offset, std::span<std::uint8_t> into);
// Exactly into.size() bytes at `offset`; fails with the system's text, or
// with `ends_early` when the file ends first.
Result<void> read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> into, std::string_view ends_early);
// Fails with `ends_early` when `length` bytes at `offset` would reach past
// the end of the file: a check before anything is allocated for a length
// read from the file itself.
Result<void> check_within_file(int fd, std::uint64_t offset, std::uint64_t length, std::string_view ends_early);

}  // namespace files
