/*
 * Builds path text from a folder and a name, and puts the working folder in front of a relative
 * path.
 */
#include "base/paths.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace paths {

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string absolute_path(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return join_path(std::string(buf.data()), path);
    // ERANGE means the buffer was too small; it doubles from 4096 bytes up to 2 MiB before giving
    // up.
    if (errno != ERANGE || buf.size() > (1u << 20)) return "./" + path;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace paths
