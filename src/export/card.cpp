/*
 * Decides whether a folder lies on a camera card. The folder is resolved to an absolute path,
 * matched against the mount table to find its volume root, and that root's sub-folder names are
 * compared with known camera layouts. When no mount point other than "/" contains the path,
 * candidate roots are taken from the path's shape instead. Failures to read a table or list a
 * folder give empty lists rather than errors, so an unlistable root counts as no card.
 */
#include "export/card.h"

#include "base/text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace export_ {

namespace fs = std::filesystem;

namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string unescape_mount_path(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound makes sure three characters follow; a backslash without three octal digits is
    // copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && is_octal(s[i + 1]) && is_octal(s[i + 2]) && is_octal(s[i + 3])) {
      // For "\040" this gives 0 * 64 + 4 * 8 + 0 = 32, a space.
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The fifth space-separated field of a mountinfo line.
std::optional<std::string_view> mount_point_field(std::string_view line) {
  for (int field = 0; field < 4; ++field) {
    auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    line.remove_prefix(space + 1);
  }
  // With no further space, end is npos and substr takes the rest of the line. The view returned
  // points into the caller's line.
  auto end = line.find(' ');
  auto point = line.substr(0, end);
  if (point.empty()) return std::nullopt;
  return point;
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  for (const auto& c : fs::path(path)) parts.push_back(c.string());
  return parts;
}

bool contains_path(const std::string& mount, const std::string& path) {
  if (mount == "/") return true;
  if (path.size() < mount.size() || path.compare(0, mount.size(), mount) != 0) return false;
  // The match must end at a component boundary, or "/mnt/card" would seem to contain
  // "/mnt/card2/clip".
  return path.size() == mount.size() || path[mount.size()] == '/';
}

// "/" joined with the first `count` components after the root, when the
// path has that many.
std::optional<std::string> prefix(const std::vector<std::string>& parts, std::size_t count) {
  // parts[0] is the root itself, so count names need count + 1 entries; a shorter path gives no
  // root.
  if (parts.size() < count + 1) return std::nullopt;
  fs::path root = "/";
  for (std::size_t i = 1; i <= count; ++i) root /= parts[i];
  return root.string();
}

std::vector<std::string> roots_by_shape(const std::string& path) {
  auto parts = components(path);
  std::vector<std::string> roots;
  auto add = [&](std::size_t count) {
    if (auto root = prefix(parts, count)) roots.push_back(*root);
  };
  // The size test also makes parts[2] safe to read below.
  if (parts.size() < 3 || parts[0] != "/") return roots;
  if (parts[1] == "Volumes" || parts[1] == "mnt") add(2);
  if (parts[1] == "media") {
    // "/media/a/b/c" gives "/media/a/b" and then "/media/a"; "/media/a" alone gives only itself.
    add(3);
    add(2);
  }
  if (parts[1] == "run" && parts[2] == "media") add(4);
  return roots;
}

bool has(const std::vector<std::string>& names, std::initializer_list<std::string_view> wanted) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return std::find(wanted.begin(), wanted.end(), n) != wanted.end();
  });
}

bool has_sub(const std::vector<std::string>& names, const std::string& root, std::string_view folder,
             std::initializer_list<std::string_view> wanted) {
  // The sub-folder is listed only if the root's own listing holds it, with the same upper and
  // lower case.
  if (!has(names, {folder})) return false;
  return has(names_in((fs::path(root) / folder).string()), wanted);
}

// The folder made absolute and canonical as far as it exists; the rest of
// its path is kept as written.
std::string resolve(const std::string& folder) {
  std::error_code ec;
  auto abs = fs::absolute(fs::path(folder), ec);
  if (ec) return folder;
  // Links are followed here because mount points are compared with the path as plain text; a link
  // elsewhere that leads onto a card would otherwise be missed.
  auto canon = fs::weakly_canonical(abs, ec);
  if (ec) return abs.lexically_normal().string();
  return canon.string();
}

}  // namespace

std::vector<std::string> parse_mountinfo(std::string_view text_bytes) {
  std::vector<std::string> points;
  for (const auto& line : text::split_lines(text_bytes)) {
    // Unescaping comes after the field is cut out, since an unescaped space in the path would end
    // the field early. Lines with too few fields are skipped.
    if (auto field = mount_point_field(line)) points.push_back(unescape_mount_path(*field));
  }
  return points;
}

std::vector<std::string> mount_points() {
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  if (!in) return {};
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_mountinfo(bytes);
}

std::vector<std::string> volume_roots(const std::string& path, const std::vector<std::string>& mounts) {
  std::string best;
  for (const auto& m : mounts) {
    // The longest match wins, so a volume mounted inside another is preferred to the outer one.
    if (contains_path(m, path) && m.size() > best.size()) best = m;
  }
  if (!best.empty() && best != "/") return {best};
  return roots_by_shape(path);
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder), ec);
  // An error while advancing ends the loop and keeps the names gathered so far, whereas an entry
  // whose type can't be read is merely skipped, which is why it has its own error code.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_directory(entry_ec) && !entry_ec) names.push_back(text::utf8_lossy(it->path().filename().string()));
  }
  return names;
}

bool looks_like_card(const std::string& root) {
  auto names = names_in(root);
  if (has(names, {"DCIM", "XDROOT", "M4ROOT", "AVCHD"})) return true;
  if (has_sub(names, root, "PRIVATE", {"M4ROOT", "PANA_GRP", "AVCHD", "XDROOT"})) return true;
  return has_sub(names, root, "CONTENTS", {"CLIP", "VIDEO"});
}

bool on_camera_card_with(const std::string& folder, const std::vector<std::string>& mounts) {
  auto roots = volume_roots(resolve(folder), mounts);
  // One matching root is enough, as the path's shape may have offered two.
  return std::any_of(roots.begin(), roots.end(), [](const std::string& r) { return looks_like_card(r); });
}

// The mount table is read anew on each call, so a card mounted since the last one is seen.
bool on_camera_card(const std::string& folder) { return on_camera_card_with(folder, mount_points()); }

}  // namespace export_
