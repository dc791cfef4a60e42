#include "media/picture_cache.h"

#include "base/files.h"
#include "base/identity.h"
#include "base/paths.h"
#include "base/text.h"
#include "media/files.h"
#include "media/picture.h"
#include "media/siphash.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

namespace media {

namespace {

// Larger than any picture string we write (a 1920 px JPEG is well under
// a mebibyte); a larger file is a miss.
constexpr std::uint64_t max_cache_file_bytes = 64u * 1024 * 1024;

std::optional<std::string> environment(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool is_absolute(const std::optional<std::string>& p) { return p && !p->empty() && p->front() == '/'; }

// The home folder from the user database, for a process started without HOME.
std::optional<std::string> home_from_passwd() {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p: each missing component in turn; one made meanwhile by another
// thread or process is fine.
bool make_folders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string upto = path.substr(0, slash);
    if (!upto.empty() && upto.back() != '/' && ::mkdir(upto.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return is_folder(path);
}

// The path as the key sees it: repeated and trailing separators and "."
// components do not change it.
std::string normalised_path(const std::string& path) {
  std::string out = !path.empty() && path.front() == '/' ? "/" : "";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part(path.data() + start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

template <class T>
void put_le(std::string& out, T v, int bytes) {
  const auto u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((u >> (8 * i)) & 0xff);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> pictures_folder(const std::optional<std::string>& xdg_cache_home,
                                           const std::optional<std::string>& home) {
  std::string base;
  if (is_absolute(xdg_cache_home))
    base = *xdg_cache_home;
  else if (is_absolute(home))
    base = paths::join_path(*home, ".cache");
  else
    return std::nullopt;
  return paths::join_path(paths::join_path(base, std::string(app::ID)), "pictures");
}

std::optional<std::string> cache_dir() {
  auto home = environment("HOME");
  if (!is_absolute(home)) home = home_from_passwd();
  auto folder = pictures_folder(environment("XDG_CACHE_HOME"), home);
  if (!folder || !make_folders(*folder)) return std::nullopt;
  return folder;
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                   static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

// The bytes hashed, integers little-endian:
//   the normalised path's length (u64), then its bytes;
//   0x01, size (u64), modification seconds (i64) and nanoseconds (u32)
//     when the file could be examined, else the one byte 0x00;
//   the variant's bytes, then 0xFF.
// The hash is SipHash-1-3 with both key words zero. Changing any of this
// only makes old cache files unreachable.
std::string cache_key_of(const std::string& path, const std::optional<FileStamp>& stamp, std::string_view variant) {
  const std::string normal = normalised_path(path);
  std::string bytes;
  put_le(bytes, normal.size(), 8);
  bytes += normal;
  if (stamp) {
    bytes += '\x01';
    put_le(bytes, stamp->size_bytes, 8);
    put_le(bytes, stamp->modified_s, 8);
    put_le(bytes, stamp->modified_ns, 4);
  } else {
    bytes += '\x00';
  }
  bytes += variant;
  bytes += '\xff';
  return fmt::format("{:016x}", siphash13(0, 0, bytes));
}

std::string cache_key(const std::string& path, std::string_view variant) {
  return cache_key_of(path, file_stamp(path), variant);
}

std::string cache_file(const std::string& folder, std::string_view key) {
  return paths::join_path(folder, std::string(key) + ".txt");
}

std::optional<std::string> read_cached(const std::string& file) {
  auto text = read_small_regular_file(file, max_cache_file_bytes);
  if (!text || !text->starts_with(picture_prefix) || !text::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

void write_cached(const std::string& file, std::string_view picture) {
  const auto slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  // A hidden name beside the real one: same file system, never read as a
  // cache file, never an existing file (mkostemp creates it exclusively).
  std::string temp = folder + "." + name + ".XXXXXX";
  files::Handle handle(::mkostemp(temp.data(), O_CLOEXEC));
  if (handle.fd < 0) return;
  const bool written = write_all(handle.fd, picture) && ::fdatasync(handle.fd) == 0;
  const bool closed = ::close(std::exchange(handle.fd, -1)) == 0;
  if (!written || !closed || ::rename(temp.c_str(), file.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace media
