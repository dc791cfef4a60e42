#include "mov/file.h"

#include "mov/texts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

namespace mov {

namespace {

Failure system_failure(int err) { return fail(std::generic_category().message(err)); }

// Positions and lengths from the file format are 64-bit; off_t is signed.
bool fits_off_t(std::uint64_t v) { return v <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()); }

Result<FileHandle> open_with(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return system_failure(errno);
  return FileHandle(fd);
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    fd = o.fd;
    o.fd = -1;
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd >= 0) ::close(fd);
}

Result<FileHandle> open_for_reading(const std::string& path) { return open_with(path, O_RDONLY); }

Result<FileHandle> open_for_update(const std::string& path) { return open_with(path, O_RDWR | O_NOFOLLOW); }

Result<std::uint64_t> file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_failure(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::string> read_at(int fd, std::uint64_t pos, std::uint64_t n) {
  if (!fits_off_t(pos) || !fits_off_t(n) || !fits_off_t(pos + n)) return system_failure(EINVAL);
  std::string out(static_cast<std::size_t>(n), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(pos + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return system_failure(errno);
    if (got == 0) return fail(std::string(texts::unexpected_end));
    done += static_cast<std::size_t>(got);
  }
  return out;
}

Result<void> write_at(int fd, std::uint64_t pos, const std::string& bytes) {
  if (!fits_off_t(pos) || !fits_off_t(pos + bytes.size())) return system_failure(EINVAL);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(pos + done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return system_failure(errno);
    if (put == 0) return system_failure(EIO);
    done += static_cast<std::size_t>(put);
  }
  return ok();
}

Result<void> truncate_to(int fd, std::uint64_t size) {
  if (!fits_off_t(size)) return system_failure(EINVAL);
  int r;
  do {
    r = ::ftruncate(fd, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  if (r != 0) return system_failure(errno);
  return ok();
}

Result<void> sync_data(int fd) {
  if (::fdatasync(fd) != 0) return system_failure(errno);
  return ok();
}

Result<void> close_file(FileHandle& f) {
  int fd = f.fd;
  f.fd = -1;
  // Linux releases the descriptor even when close reports an error, so a
  // retry on EINTR could close someone else's file.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return system_failure(errno);
  return ok();
}

}  // namespace mov
