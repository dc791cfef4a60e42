#include "media/scan.h"

#include "base/paths.h"
#include "base/text.h"
#include "media/keys.h"
#include "media/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace media {

namespace {

constexpr int deepest = 8;

bool is_hidden(const std::string& path) {
  const auto name = file_name(path);
  return name && name->front() == '.';
}

template <std::size_t N>
bool is_one_of(const std::string& lower, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), lower) != names.end();
}

// Any component of the folder's whole path, lower-cased, names a folder
// of proxies, sub-clips or thumbnails.
bool is_skipped_folder(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (is_one_of(text::ascii_lower(std::string_view(path).substr(start, end - start)), keys::skipped_folders))
      return true;
    start = end + 1;
  }
  return false;
}

bool is_clip_name(const std::string& path) {
  const auto extension = file_extension(path);
  return extension && is_one_of(text::ascii_lower(*extension), keys::clip_extensions);
}

// The names in a folder, in byte order; nothing when it can't be listed.
// A name that is not valid UTF-8 is left out: its text form (with U+FFFD)
// names no file, so nothing below it could be probed or previewed.
std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || !text::is_valid_utf8(name)) continue;
    names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

void collect(const std::string& path, std::vector<std::string>& out, int depth) {
  if (depth > deepest || is_hidden(path)) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (depth >= 1 && is_skipped_folder(path)) return;
    for (const auto& name : folder_names(path)) collect(paths::join_path(path, name), out, depth + 1);
  } else if (S_ISREG(st.st_mode) && is_clip_name(path)) {
    out.push_back(text::utf8_lossy(path));
  }
}

std::vector<std::string> scan_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> found;
  for (const auto& path : paths) collect(path, found, 0);
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace media
