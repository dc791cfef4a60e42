/*
 * Takes paths apart purely as text, without asking the file system. The public functions rest on
 * split_last, and the extension and stem are cut from what file_name accepts.
 */
#include "media/paths.h"


namespace media {

namespace {

// Keeps the last remaining character, so "///" becomes "/" and a root stays a root.
std::string without_trailing_slashes(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Splits into (everything before the last component, last component).
struct Split {
  std::string before;  // without trailing slashes; "/" for a root
  std::string last;
  bool rooted = false;
};

// "/a//b/" gives before "/a" and last "b"; "/b" gives "/" and "b"; a bare "b" leaves before empty.
Split split_last(const std::string& path) {
  const std::string p = without_trailing_slashes(path);
  Split s;
  s.rooted = !p.empty() && p.front() == '/';
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) {
    s.last = p;
    return s;
  }
  s.last = p.substr(slash + 1);
  s.before = p.substr(0, slash);
  while (!s.before.empty() && s.before.back() == '/') s.before.pop_back();
  // The loop above also strips the root's own slash; it is put back so that "/b" does not look
  // like a bare name.
  if (s.before.empty() && s.rooted) s.before.assign(1, '/');
  return s;
}

bool is_named(const std::string& component) {
  return !component.empty() && component != "." && component != "..";
}

}  // namespace

std::optional<std::string> file_name(const std::string& path) {
  auto s = split_last(path);
  if (!is_named(s.last)) return std::nullopt;
  return s.last;
}

std::optional<std::string> parent_folder(const std::string& path) {
  auto s = split_last(path);
  if (s.last.empty()) return std::nullopt;  // "" or "/"
  // "a/." names the folder a: its parent is a's parent.
  if (s.last == ".") return parent_folder(s.before);
  return s.before;
}

std::optional<std::string> file_extension(const std::string& path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  const auto dot = name->rfind('.');
  // A leading dot starts a hidden name, not an extension. "clip." does have one, the empty string.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

std::optional<std::string> file_stem(const std::string& path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  const auto dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  // Only the last extension goes: "a.b.mov" gives "a.b".
  return name->substr(0, dot);
}

}  // namespace media
