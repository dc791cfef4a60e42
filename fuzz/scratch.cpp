/*
 * Gives the process one scratch folder, made when a path is first asked for and reused by each
 * later write and removal. Setup and write failures go to broken, whose abort skips static
 * destructors, so the folder then stays on disk.
 */
#include "scratch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzzing {

namespace {

// In memory when the system has a tmpfs for it: the MXF cut syncs its
// output, which costs milliseconds per input on a disk.
std::string scratch_parent() {
  if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return tmp && *tmp ? tmp : "/tmp";
}

struct Scratch {
  std::string dir;
  Scratch() {
    std::string pattern = scratch_parent() + "/kelvane-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) broken("no scratch folder");
    dir = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which in a destructor would
    // terminate.
    std::filesystem::remove_all(dir, ignored);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

}  // namespace

const std::string& scratch_dir() { return scratch().dir; }

std::string scratch_path(std::string_view name) { return scratch_dir() + "/" + std::string(name); }

std::string write_scratch(std::string_view name, std::string_view bytes) {
  const std::string path = scratch_path(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) broken("the scratch file can't be written");
  // write may take fewer bytes than asked, so continue from done; empty input leaves an empty
  // file.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) broken("the scratch file can't be written");
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

void remove_scratch(std::string_view name) { ::unlink(scratch_path(name).c_str()); }

void broken(std::string_view why) {
  std::fprintf(stderr, "fuzz target: %.*s\n", static_cast<int>(why.size()), why.data());
  std::abort();
}

}  // namespace fuzzing
