/*
 * Wraps the system's error text, path resolution and positioned reads for the export code.
 */
#include "export/files.h"

#include "export/texts.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace export_ {

std::string system_text(int err) { return std::generic_category().message(err); }

std::string absolute_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::error_code ec;
  auto abs = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return path;
  return abs.string();
}

Result<void> read_fully_at(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // A read may return less than asked, so each round goes on from what has arrived: 3 of 10
    // bytes got at offset 100 make the next one ask for 7 at 103.
    ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_text(errno));
    // The file ended before the buffer was full.
    if (n == 0) return fail(std::string(texts::file_ends_early));
    done += static_cast<std::size_t>(n);
  }
  return ok();
}

}  // namespace export_
