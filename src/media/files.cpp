#include "media/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace media {

namespace {

int open_for_reading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// Reads until `limit` bytes or the end; nothing on a read error.
std::optional<std::string> read_up_to(int fd, std::size_t limit) {
  std::string buf(limit, '\0');
  std::size_t have = 0;
  while (have < limit) {
    const ssize_t n = ::read(fd, buf.data() + have, limit - have);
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
  const int fd = open_for_reading(path);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= max_bytes) {
    // One byte past the limit: a file that grew since fstat is too large.
    out = read_up_to(fd, static_cast<std::size_t>(max_bytes) + 1);
    if (out && out->size() > max_bytes) out.reset();
  }
  ::close(fd);
  return out;
}

std::optional<std::string> read_file_start(const std::string& path, std::size_t max_bytes) {
  const int fd = open_for_reading(path);
  if (fd < 0) return std::nullopt;
  auto out = read_up_to(fd, max_bytes);
  ::close(fd);
  return out;
}

}  // namespace media
