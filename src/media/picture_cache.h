// The picture cache: one text file per picture, holding exactly one
// picture string, in $XDG_CACHE_HOME (else ~/.cache) / app::ID /
// "pictures". A file is named by the cache key of the clip and the
// picture's kind, so a clip that changes size or modification time gets
// new keys; old files are never deleted.
//
// Files are written whole under a temporary name in the same folder and
// then renamed, so a crash or a full disk never leaves a truncated picture
// under a key. A file that is not valid UTF-8 or does not start with
// "data:image/jpeg;base64," counts as a miss (and is replaced).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace media {

// The pictures folder below the given cache base settings: $XDG_CACHE_HOME
// when it is an absolute path, else $HOME/.cache when HOME is one.
std::optional<std::string> pictures_folder(const std::optional<std::string>& xdg_cache_home,
                                           const std::optional<std::string>& home);
// The pictures folder for this user, created with its missing parents
// (0777 before the umask); nothing when it can't be named or created.
std::optional<std::string> cache_dir();

// What the key knows of the file itself.
struct FileStamp {
  std::uint64_t size_bytes = 0;
  std::int64_t modified_s = 0;   // seconds since the epoch
  std::uint32_t modified_ns = 0;
};
// The stamp of the file a path names (links followed), or nothing.
std::optional<FileStamp> file_stamp(const std::string& path);

// The key of a clip path and a variant ("poster", "part:1.500",
// "strip:1.500:160"): 16 lowercase hex digits.
std::string cache_key_of(const std::string& path, const std::optional<FileStamp>& stamp, std::string_view variant);
std::string cache_key(const std::string& path, std::string_view variant);

// The cache file of a key in a folder.
std::string cache_file(const std::string& folder, std::string_view key);
// The picture string a cache file holds, or nothing for a miss.
std::optional<std::string> read_cached(const std::string& file);
// Stores a picture string atomically; a failure leaves no file behind and
// is not reported (the picture is made again next time).
void write_cached(const std::string& file, std::string_view picture);

}  // namespace media
