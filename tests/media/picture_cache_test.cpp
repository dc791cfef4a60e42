// The picture cache: the key's hash and byte encoding pinned by fixed
// vectors, the folder, and the atomic write.
#include "media/picture_cache.h"
#include "media/siphash.h"

#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

namespace fs = support::fs;

// Published SipHash-1-3 vectors: key 00 01 .. 0f over the messages 00,
// 00 01, ... (the reference test layout), and key zero over short texts.
TEST(MediaPictureCache, SipHash13ReferenceVectors) {
  // The key bytes 00 to 0f as two little-endian words: byte 00 is the lowest byte of k0, byte 08
  // the lowest of k1.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  std::string message;
  for (int i = 0; i < 64; ++i) message += static_cast<char>(i);
  struct Case {
    std::size_t length;
    std::uint64_t want;
  };
  // SipHash reads words of 8 bytes and puts the rest, with the length, into a last one. So the
  // lengths sit at the edges: 7 and 15 fill all but the length byte, 8 and 16 leave no rest.
  const Case cases[] = {
      {0, 0xabac0158050fc4dcULL},  {1, 0xc9f49bf37d57ca93ULL},  {7, 0xd3927d989bb11140ULL},
      {8, 0x369095118d299a8eULL},  {15, 0xd320d86d2a519956ULL}, {16, 0xcc4fdd1a7d908b66ULL},
      {63, 0x9d199062b7bbb3a8ULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // The message starts with a zero byte, so its length has to travel with it; a plain C string
    // would end at once.
    EXPECT_EQ(media::siphash13(k0, k1, std::string_view(message).substr(0, c.length)), c.want);
  }
  EXPECT_EQ(media::siphash13(0, 0, ""), 0xd1fba762150c532cULL);
  EXPECT_EQ(media::siphash13(0, 0, "siphash"), 0x8264ceeccb16bcbeULL);
  EXPECT_EQ(media::siphash13(0, 0, "digest-sip_hash"), 0xce31007e34130c0aULL);
}

// The key's byte encoding, pinned: a change here orphans every cache file
// users have. The values come from an implementation of their own.
TEST(MediaPictureCache, KeyVectors) {
  // Size in bytes, then the modification time as whole seconds and nanoseconds.
  const media::FileStamp stamp{1234567, 1700000000, 123456789};
  struct Case {
    const char* name;
    std::string path;
    std::optional<media::FileStamp> stamp;
    std::string variant;
    std::string want;
  };
  // "stamp" and "same path written otherwise" share one key, so a doubled slash, a dot part and a
  // closing slash don't count. /ab/c.mov and /a/bc.mov hold the same letters and must still
  // differ. The time before the epoch is -1 s plus 999999999 ns, that is 1 ns before 1970.
  const Case cases[] = {
      {"no stamp", "/CARD/Clip/C0001.MXF", std::nullopt, "poster", "eb0e7346dee0f75b"},
      {"stamp", "/CARD/Clip/C0001.MXF", stamp, "poster", "448548fb20b11f8b"},
      {"part", "/CARD/Clip/C0001.MXF", stamp, "part:-1.500", "aa145e2f0f67a3a4"},
      {"strip", "/CARD/Clip/C0001.MXF", stamp, "strip:12.000:160", "1c712ed97425b57d"},
      {"same path written otherwise", "/CARD//Clip/./C0001.MXF/", stamp, "poster", "448548fb20b11f8b"},
      {"relative", "clips/a.mov", std::nullopt, "poster", "945ac42ca506d379"},
      {"separators count", "/ab/c.mov", std::nullopt, "poster", "9b33334ac8c8cad8"},
      {"separators count, other side", "/a/bc.mov", std::nullopt, "poster", "3fa25de1a84c4049"},
      {"not UTF-8", "/x/\xff.mov", std::nullopt, "poster", "84524377ec108fd7"},
      {"before the epoch", "/old.mov", media::FileStamp{0, -1, 999999999}, "poster", "e94aedd716483847"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(media::cache_key_of(c.path, c.stamp, c.variant), c.want);
  }
}

TEST(MediaPictureCache, KeyFollowsTheFile) {
  support::TempDir dir;
  const auto clip = (dir / "a.mov").string();
  // The clip is not written yet, so there is no stamp and the key is that of the path and variant
  // alone.
  EXPECT_EQ(media::cache_key(clip, "poster"), media::cache_key_of(clip, std::nullopt, "poster"));
  support::write_file(clip, "12345");
  // The first entry is the access time, which UTIME_OMIT leaves as it is; the second sets the
  // modification time.
  const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, clip.c_str(), times, 0), 0);
  const auto stamp = media::file_stamp(clip);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->size_bytes, 5u);
  EXPECT_EQ(stamp->modified_s, 1700000000);
  EXPECT_EQ(stamp->modified_ns, 5u);
  const auto key = media::cache_key(clip, "poster");
  EXPECT_EQ(key, media::cache_key_of(clip, stamp, "poster"));
  // Through a link: the linked file's stamp.
  fs::create_symlink(clip, dir / "link.mov");
  // The path in the key stays the link's own, so a clip and a link to it have different keys
  // though they share a stamp.
  EXPECT_EQ(media::cache_key((dir / "link.mov").string(), "poster"),
            media::cache_key_of((dir / "link.mov").string(), stamp, "poster"));
  // One nanosecond later at the same size and second: a key that dropped the nanoseconds would
  // miss this change.
  const timespec later[2] = {{0, UTIME_OMIT}, {1700000000, 6}};
  ASSERT_EQ(::utimensat(AT_FDCWD, clip.c_str(), later, 0), 0);
  EXPECT_NE(media::cache_key(clip, "poster"), key);
}

TEST(MediaPictureCache, PicturesFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> want;
  };
  // XDG_CACHE_HOME counts only when it is an absolute path; otherwise the base is .cache below
  // HOME, which must be absolute too. The slash that ends "/home/u/" is not doubled.
  const Case cases[] = {
      {"XDG_CACHE_HOME", "/x/cache", "/home/u", "/x/cache/video.tessel.kelvane/pictures"},
      {"HOME", std::nullopt, "/home/u", "/home/u/.cache/video.tessel.kelvane/pictures"},
      {"an empty XDG_CACHE_HOME", "", "/home/u/", "/home/u/.cache/video.tessel.kelvane/pictures"},
      {"a relative XDG_CACHE_HOME", "cache", "/home/u", "/home/u/.cache/video.tessel.kelvane/pictures"},
      {"no base", std::nullopt, "relative", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(media::pictures_folder(c.xdg, c.home), c.want);
  }
}

TEST(MediaPictureCache, CacheDirIsCreated) {
  support::TempDir dir;
  // Neither level exists yet, so the parents have to be created along with the folder.
  const std::string base = (dir / "deep" / "er").string();
  const char* old = std::getenv("XDG_CACHE_HOME");
  // Copied before setenv, which may invalidate the pointer getenv gave.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CACHE_HOME", base.c_str(), 1);
  const auto got = media::cache_dir();
  const auto again = media::cache_dir();
  // Put back before the first ASSERT, which would leave the test at once and keep the changed
  // variable for later tests in this process.
  saved ? ::setenv("XDG_CACHE_HOME", saved->c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, base + "/video.tessel.kelvane/pictures");
  EXPECT_TRUE(fs::is_directory(*got));
  // The second call found the folder already there and must give the same answer.
  EXPECT_EQ(again, got);
  // A file where the folder should be: no cache.
  support::write_file(dir / "file", "x");
  ::setenv("XDG_CACHE_HOME", (dir / "file").c_str(), 1);
  const auto blocked = media::cache_dir();
  saved ? ::setenv("XDG_CACHE_HOME", saved->c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
  EXPECT_FALSE(blocked);
}

TEST(MediaPictureCache, WriteReplacesAtomically) {
  support::TempDir dir;
  const auto file = (dir / "0123456789abcdef.txt").string();
  media::write_cached(file, "data:image/jpeg;base64,AAAA");
  EXPECT_EQ(media::read_cached(file), "data:image/jpeg;base64,AAAA");
  // Replacing a link replaces the link, never writes through it.
  support::write_file(dir / "elsewhere", "keep");
  // The first write left a plain file here, and create_symlink fails on a name that is taken.
  fs::remove(file);
  fs::create_symlink(dir / "elsewhere", file);
  media::write_cached(file, "data:image/jpeg;base64,BBBB");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(support::read_file(file), "data:image/jpeg;base64,BBBB");
  EXPECT_EQ(support::read_file(dir / "elsewhere"), "keep");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
  // A directory is listed in no set order. The exact list also shows that the writes left no
  // temporary file behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0123456789abcdef.txt", "elsewhere"}));
  // A folder that does not exist: nothing written, nothing reported.
  media::write_cached((dir / "none" / "x.txt").string(), "data:image/jpeg;base64,");
  EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(MediaPictureCache, ReadMisses) {
  support::TempDir dir;
  EXPECT_FALSE(media::read_cached((dir / "missing.txt").string()));
  // A folder under a cache file's name is a miss like a missing file, not an error.
  fs::create_directory(dir / "folder.txt");
  EXPECT_FALSE(media::read_cached((dir / "folder.txt").string()));
  support::write_file(dir / "empty.txt", "");
  EXPECT_FALSE(media::read_cached((dir / "empty.txt").string()));
  // The prefix alone is a whole picture string of no bytes: a hit, unlike the empty file above.
  support::write_file(dir / "bare.txt", "data:image/jpeg;base64,");
  EXPECT_EQ(media::read_cached((dir / "bare.txt").string()), "data:image/jpeg;base64,");
}

}  // namespace
