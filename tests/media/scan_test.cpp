// Clip discovery on card trees built in temporary folders.
#include "media/scan.h"

#include "support/support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = support::fs;
using Strings = std::vector<std::string>;

// Files (a trailing "/" makes a folder) below a fresh folder.
struct Tree {
  support::TempDir dir;
  explicit Tree(const Strings& entries) {
    for (const auto& e : entries) {
      const auto p = dir.path / e;
      if (!e.empty() && e.back() == '/') {
        fs::create_directories(p);
      } else {
        fs::create_directories(p.parent_path());
        support::write_file(p, "x");
      }
    }
  }
  std::string operator()(const std::string& rel) const { return (dir.path / rel).string(); }
  Strings paths(const Strings& rels) const {
    Strings out;
    for (const auto& r : rels) out.push_back((*this)(r));
    return out;
  }
};

TEST(MediaScan, CameraCard) {
  Tree t({"CARD/Clip/C0002.MXF", "CARD/Clip/C0001.MXF", "CARD/Clip/C0001M01.XML", "CARD/Sub/C0001S03.MXF",
          "CARD/THMBNL/C0001T01.JPG", "CARD/Proxy/C0001.MP4", "CARD/PROXIES/C0002.MP4", "CARD/thmbnl/x.mov",
          "CARD/.Trash/x.mov", "CARD/Clip/.C0003.MXF", "CARD/Clip/clip.MXF.txt", "CARD/Clip/clip.tar.mts",
          "CARD/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", "CARD/PRIVATE/AVCHD/BDMV/STREAM/00001.m2ts",
          "CARD/M4ROOT/CLIP/C0001.MP4", "CARD/a.M4V", "CARD/b.mov.", "CARD/mov"});
  EXPECT_EQ(media::scan_paths({t("CARD")}),
            t.paths({"CARD/Clip/C0001.MXF", "CARD/Clip/C0002.MXF", "CARD/Clip/clip.tar.mts", "CARD/M4ROOT/CLIP/C0001.MP4",
                     "CARD/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", "CARD/PRIVATE/AVCHD/BDMV/STREAM/00001.m2ts",
                     "CARD/a.M4V"}));
}

TEST(MediaScan, NamesInByteOrder) {
  Tree t({"F/clip.mov", "F/Clip2.mov", "F/Zed.MOV", "F/_u.mov", "F/\xc3\xa9.mov", "F/1.mov"});
  EXPECT_EQ(media::scan_paths({t("F")}),
            t.paths({"F/1.mov", "F/Clip2.mov", "F/Zed.MOV", "F/_u.mov", "F/clip.mov", "F/\xc3\xa9.mov"}));
}

// Below the chosen folder, any folder whose path has a skipped component
// is left out, also one above the chosen folder; the chosen one is read.
TEST(MediaScan, SkippedFolderNames) {
  Tree t({"Proxy/a.mov", "Proxy/Clip/b.mov", "sub/Card/c.mov", "sub/Card/Clip/d.mov", "Card/SUB/e.mov",
          "Card/Subway/f.mov"});
  EXPECT_EQ(media::scan_paths({t("Proxy")}), t.paths({"Proxy/a.mov"}));
  EXPECT_EQ(media::scan_paths({t("sub/Card")}), t.paths({"sub/Card/c.mov"}));
  EXPECT_EQ(media::scan_paths({t("Card")}), t.paths({"Card/Subway/f.mov"}));
  // A file given directly is kept wherever it lies.
  EXPECT_EQ(media::scan_paths({t("Proxy/Clip/b.mov")}), t.paths({"Proxy/Clip/b.mov"}));
}

TEST(MediaScan, DepthEightIsTheDeepest) {
  Tree t({"F/1/2/3/4/5/6/7/eight.mov", "F/1/2/3/4/5/6/7/8/nine.mov"});
  EXPECT_EQ(media::scan_paths({t("F")}), t.paths({"F/1/2/3/4/5/6/7/eight.mov"}));
}

TEST(MediaScan, HiddenEntries) {
  Tree t({".hidden.mov", ".folder/a.mov", "F/.b.mov", "F/c.mov"});
  EXPECT_TRUE(media::scan_paths({t(".hidden.mov"), t(".folder"), t(".folder/")}).empty());
  EXPECT_EQ(media::scan_paths({t("F/")}), Strings{t("F/") + "c.mov"});
}

// A link loop ends at the depth limit; links to clips and folders are
// followed.
TEST(MediaScan, SymbolicLinks) {
  Tree t({"F/a.mov", "G/b.mov"});
  fs::create_directory_symlink(t("F"), t("F/loop"));
  fs::create_symlink(t("G/b.mov"), t("F/link.mov"));
  fs::create_symlink(t("F/self"), t("F/self"));
  const auto got = media::scan_paths({t("F")});
  Strings want;
  std::string folder = t("F");
  for (int depth = 1; depth <= 8; ++depth) {
    want.push_back(folder + "/a.mov");
    want.push_back(folder + "/link.mov");
    folder += "/loop";
  }
  EXPECT_EQ(got, want);
}

TEST(MediaScan, NeighboursRemoved) {
  Tree t({"F/x.mov", "F/y.mov", "x.mov"});
  EXPECT_EQ(media::scan_paths({t("x.mov"), t("x.mov"), t("F/x.mov"), t("x.mov")}),
            t.paths({"x.mov", "F/x.mov", "x.mov"}));
  EXPECT_EQ(media::scan_paths({t("F"), t("F")}), t.paths({"F/x.mov", "F/y.mov", "F/x.mov", "F/y.mov"}));
}

// A name that is not valid UTF-8 is left out (its text would name another
// file), and so is everything in a folder so named.
TEST(MediaScan, NamesThatAreNotUtf8) {
  Tree t({"F/bad\xff.mov", "F/good.mov", "F/bad\xc3/inside.mov"});
  EXPECT_EQ(media::scan_paths({t("F")}), t.paths({"F/good.mov"}));
}

TEST(MediaScan, NothingToFind) {
  Tree t({"F/"});
  ASSERT_EQ(::mkfifo(t("F/pipe.mov").c_str(), 0600), 0);
  const Strings none;
  EXPECT_EQ(media::scan_paths({t("missing"), t("missing.mov"), t("F"), ""}), none);
  EXPECT_EQ(media::scan_paths({}), none);
}

// A file given directly keeps its text as given.
TEST(MediaScan, GivenTextKept) {
  Tree t({"F/a.MOV"});
  const std::string odd = t.dir.path.string() + "//F/./a.MOV";
  EXPECT_EQ(media::scan_paths({odd}), Strings{odd});
}

}  // namespace
