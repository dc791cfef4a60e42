/*
 * Reads and patches files at absolute byte positions, turning system errors into Result failures.
 * replace_tail opens the file, holds its old end in memory, reserves room, writes the new end,
 * cuts the file to length, syncs and closes; if the write fails it tries to put the old end back.
 * write_in_place takes the shorter path: it never cuts the file and keeps no copy of what it
 * overwrites.
 */
#include "mov/file.h"

#include "base/bytes.h"
#include "mov/texts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace mov {

namespace {

Failure system_failure(int err) { return fail(files::system_text(err)); }

// Positions and lengths from the file format are 64-bit; off_t is signed.
bool fits_off_t(std::uint64_t v) { return v <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()); }

}  // namespace

Result<files::Handle> open_for_update(const std::string& path) {
  return files::open_file(path, O_RDWR | O_NOFOLLOW);
}

// pos and n are tested singly first: each is then below 2^63, so their unsigned sum cannot wrap
// round to a small value that passes.
Result<std::string> read_at(int fd, std::uint64_t pos, std::uint64_t n) {
  // Checked before the allocation: n comes from the file.
  if (!fits_off_t(pos) || !fits_off_t(n) || !fits_off_t(pos + n)) return system_failure(EINVAL);
  std::string out(static_cast<std::size_t>(n), '\0');
  auto got = files::read_exact_at(fd, pos, bytes::writable(out), texts::unexpected_end);
  if (!got) return got.failure();
  return out;
}

Result<void> write_at(int fd, std::uint64_t pos, const std::string& bytes) {
  if (!fits_off_t(pos) || !fits_off_t(pos + bytes.size())) return system_failure(EINVAL);
  std::size_t done = 0;
  // pwrite may store fewer bytes than asked, so each round goes on from done. A return of 0 ends
  // in an error, since repeating it might never finish.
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

Result<void> write_in_place(const std::string& path, std::uint64_t pos, const std::string& bytes) {
  auto f = open_for_update(path);
  if (!f) return f.failure();
  auto w = write_at(f->fd, pos, bytes);
  if (!w) return w;
  auto s = sync_data(f->fd);
  if (!s) return s;
  return close_file(*f);
}

Result<void> close_file(files::Handle& f) {
  int fd = f.fd;
  f.fd = -1;
  // Linux releases the descriptor even when close reports an error, so a
  // retry on EINTR could close someone else's file.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return system_failure(errno);
  return ok();
}

namespace {

// Reserves the blocks the new end needs. File systems without the call
// (EOPNOTSUPP) are written the ordinary way.
Result<void> reserve(int fd, std::uint64_t offset, std::uint64_t len) {
  if (len == 0 || !fits_off_t(offset) || !fits_off_t(len)) return ok();
  int r;
  do {
    // Mode 0 also grows the file when the range passes its end, which is why the caller cuts it
    // back on failure.
    r = ::fallocate(fd, 0, static_cast<off_t>(offset), static_cast<off_t>(len));
  } while (r != 0 && errno == EINTR);
  if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return system_failure(errno);
  return ok();
}

Result<void> write_tail(int fd, std::uint64_t offset, const std::string& tail) {
  // With offset 60 and a 30-byte tail in a 100-byte file, bytes 60 to 89 are written and the cut
  // to 90 drops the ten old bytes left behind.
  auto w = write_at(fd, offset, tail);
  if (!w) return w;
  return truncate_to(fd, offset + tail.size());
}

}  // namespace

Result<void> replace_tail(const std::string& path, std::uint64_t offset, const std::string& tail) {
  auto f = open_for_update(path);
  if (!f) return f.failure();
  auto size = files::file_size(f->fd);
  if (!size) return size.failure();
  if (offset > *size) return system_failure(EINVAL);
  auto old_tail = read_at(f->fd, offset, *size - offset);
  if (!old_tail) return old_tail.failure();
  auto room = reserve(f->fd, offset, tail.size());
  if (!room) {
    (void)truncate_to(f->fd, *size);  // give back what a partial reservation added
    return room;
  }
  auto w = write_tail(f->fd, offset, tail);
  if (!w) {
    (void)write_tail(f->fd, offset, *old_tail);
    return w;
  }
  // From here the new tail stays: a failed sync or close is reported, but the old bytes are not
  // written back.
  auto s = sync_data(f->fd);
  if (!s) return s;
  return close_file(*f);
}

}  // namespace mov
