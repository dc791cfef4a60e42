/*
 * Builds a part's file name piece by piece and claims it on disk. The base is either the wanted
 * name or the source's stem joined with seconds or a timecode; reserve_output adds the extension
 * and, when needed, a number. The empty file it leaves behind is what holds the name. It creates
 * no folder, so make_folder must come first where one may be missing.
 */
#include "export/naming.h"

#include "base/files.h"
#include "base/num.h"
#include "base/paths.h"
#include "base/text.h"
#include "export/texts.h"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace export_ {

namespace {

constexpr std::string_view default_extension = "mov";
constexpr std::string_view automatic_stem = "part";
// More numbered names than any folder holds; the search ends there.
constexpr unsigned last_suffix = 1000000;

// The last component of a path, trailing slashes ignored.
std::string_view file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // These name a folder, not a file, so the callers get an empty name and fall back: "/" gives the
  // stem "part" and the extension "mov".
  if (name == "/" || name == "." || name == "..") return {};
  return name;
}

// The position of the dot before the extension, or npos: a leading dot
// (".hidden") starts no extension.
std::size_t extension_dot(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  return dot;
}

bool entry_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string extension_text(const std::string& source) {
  auto name = file_name(source);
  auto dot = extension_dot(name);
  // A name that ends in its dot has no extension text either: "clip." gives "mov".
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::string(default_extension);
  return text::utf8_lossy(name.substr(dot + 1));
}

std::string source_stem(const std::string& source) {
  auto name = file_name(source);
  if (name.empty()) return std::string(automatic_stem);
  return text::utf8_lossy(name.substr(0, extension_dot(name)));
}

std::optional<std::string> wanted_base(std::string_view name) {
  if (text::trim(name).empty()) return std::nullopt;
  auto slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // Nothing follows a trailing slash, so "a/b/" counts as no wanted name, unlike in file_name,
  // which drops such slashes first.
  if (last.empty()) return std::nullopt;
  return std::string(last);
}

std::string base_from_seconds(const std::string& stem, double cut_start) {
  // "{:07.2}": two decimals, zero-padded after the sign to seven characters.
  std::string seconds = num::fixed(cut_start, 2);
  const bool negative = !seconds.empty() && seconds.front() == '-';
  std::string digits = negative ? seconds.substr(1) : seconds;
  // The sign takes one of the seven places: -1.5 gives the digits "1.50", padded to "001.50", and
  // the base ends in "_-001-50s".
  const std::size_t width = negative ? 6 : 7;
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  std::string base = stem + "_" + (negative ? "-" : "") + digits + "s";
  for (char& c : base)
    if (c == '.') c = '-';
  return base;
}

std::string base_from_timecode(const std::string& stem, std::string_view timecode) {
  std::string tc(timecode);
  for (char& c : tc)
    if (c == ':' || c == ';') c = '-';
  return stem + "_" + tc;
}

Result<void> make_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(folder), ec);
  if (ec) return fail(fmt::format(fmt::runtime(texts::could_not_create_folder), ec.message()));
  return ok();
}

Result<std::string> reserve_output(const std::string& folder, const std::string& base, const std::string& ext) {
  for (unsigned n = 1; n <= last_suffix; ++n) {
    const std::string name = n == 1 ? fmt::format("{}.{}", base, ext) : fmt::format("{}_{}.{}", base, n, ext);
    const std::string path = paths::join_path(folder, name);
    if (entry_exists(path)) continue;
    // O_EXCL makes the check and the create one step, so this call decides who gets the name; the
    // lookup above merely passes over names already seen taken.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Taken between the look and the create: try the next number.
    if (errno == EEXIST) continue;
    // A missing folder, for example, would fail the next number too, so the search stops here.
    return fail(fmt::format(fmt::runtime(texts::could_not_create_file), files::system_text(errno)));
  }
  return fail(fmt::format(fmt::runtime(texts::could_not_create_file), files::system_text(EEXIST)));
}

bool same_file(const std::string& output, const std::string& source) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto src = fs::canonical(fs::path(source), ec);
  if (ec) return false;
  const fs::path out(output);
  // Only the output's folder is resolved, since the output itself need not exist: with /a/link
  // pointing to /b, /a/link/x.mov is compared as /b/x.mov.
  auto folder = fs::canonical(out.parent_path().empty() ? fs::path(".") : out.parent_path(), ec);
  if (ec) return false;
  return folder / out.filename() == src;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace export_
