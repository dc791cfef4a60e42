#include "media/files.h"

#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace media {

namespace {

Result<files::Handle> open_for_reading(const std::string& path) {
  return files::open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
}

// Reads until `limit` bytes or the end; nothing on a read error. The
// buffer starts at `expected` bytes and grows as it fills, so a limit far
// above the file's size costs nothing (a cache hit must not clear 64 MiB).
std::optional<std::string> read_up_to(int fd, std::size_t limit, std::size_t expected) {
  std::string buf(std::min(limit, std::max<std::size_t>(expected, 1)), '\0');
  std::size_t have = 0;
  while (have < limit) {
    if (have == buf.size()) buf.resize(std::min(limit, buf.size() * 2));
    const ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  buf.resize(have);
  return buf;
}

}  // namespace

std::optional<std::string> read_small_regular_file(const std::string& path, std::uint64_t max_bytes) {
  const auto file = open_for_reading(path);
  if (!file) return std::nullopt;
  struct stat st {};
  if (::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return std::nullopt;
  // One byte past the limit: a file that grew since fstat is too large.
  auto out = read_up_to(file->fd, static_cast<std::size_t>(max_bytes) + 1, static_cast<std::size_t>(st.st_size) + 1);
  if (out && out->size() > max_bytes) return std::nullopt;
  return out;
}

std::optional<std::string> read_file_start(const std::string& path, std::size_t max_bytes) {
  const auto file = open_for_reading(path);
  if (!file) return std::nullopt;
  return read_up_to(file->fd, max_bytes, max_bytes);
}

}  // namespace media
