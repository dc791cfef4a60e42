/*
 * Wraps the POSIX calls that open, measure and read files, turning errno into the text of a failed
 * Result. Opening yields a Handle that owns the descriptor, while the other functions borrow a
 * bare fd and leave it open. read_exact_at loops over read_some_at, whose pread neither uses nor
 * moves the descriptor's own position.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

namespace files {

namespace {

// Positions from a file format are 64-bit; off_t is signed.
bool fits_off_t(std::uint64_t v) { return v <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()); }

}  // namespace

Handle& Handle::operator=(Handle&& o) noexcept {
  // Without this test, moving a handle onto itself would close the descriptor it still holds.
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    fd = o.fd;
    o.fd = -1;
  }
  return *this;
}

Handle::~Handle() {
  if (fd >= 0) ::close(fd);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string system_text(int error_number) { return std::generic_category().message(error_number); }

Result<Handle> open_file(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(system_text(errno));
  return Handle(fd);
}

Result<Handle> open_for_reading(const std::string& path) { return open_file(path, O_RDONLY); }

Result<std::uint64_t> file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(system_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> read_some_at(int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
  if (!fits_off_t(offset)) return fail(system_text(EINVAL));
  for (;;) {
    ssize_t n = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(system_text(errno));
  }
}

Result<void> read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> into, std::string_view ends_early) {
  for (std::size_t done = 0; done < into.size();) {
    // Keeps offset + done from wrapping round to a small offset and reading the wrong part of the
    // file.
    if (offset > std::numeric_limits<std::uint64_t>::max() - done) return fail(system_text(EINVAL));
    auto got = read_some_at(fd, offset + done, into.subspan(done));
    if (!got) return got.failure();
    if (*got == 0) return fail(std::string(ends_early));
    // pread may return fewer bytes than asked: with 4 of 10 read, the next turn asks for 6 at
    // offset + 4.
    done += *got;
  }
  return ok();
}

Result<void> check_within_file(int fd, std::uint64_t offset, std::uint64_t length, std::string_view ends_early) {
  auto size = file_size(fd);
  if (!size) return size.failure();
  // Subtracting avoids the overflow that offset + length could have. In a file of 100 bytes at
  // offset 90, a length of 10 passes and 11 fails.
  if (offset > *size || length > *size - offset) return fail(std::string(ends_early));
  return ok();
}

}  // namespace files
