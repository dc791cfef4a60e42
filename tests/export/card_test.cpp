/*
 * Checks how a folder is traced to the volume it lies on and how that volume is judged to be a
 * camera card. The steps are tested apart first: mount table text to mount points, a path plus
 * mount points to candidate volume roots, and a root's folders to a yes or no. The placement tests
 * then run them together on temporary folders, with a mount list passed in so that no real card is
 * needed. Only the last test reads the running system's own table.
 */
#include "export/card.h"

#include "support/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(CameraCard, MountTableText) {
  // The doubled backslash is one in the text, so the table holds \040, octal for 32, a space. The
  // last line has too few fields and must add no entry.
  const std::string info =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "35 22 8:17 / /media/anna/EOS\\040DIGITAL rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
      "36 22 0:30 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      "broken line\n";
  EXPECT_EQ(export_::parse_mountinfo(info), (Strings{"/", "/media/anna/EOS DIGITAL", "/run/user/1000"}));
}

TEST(CameraCard, VolumeRoot) {
  struct Case {
    const char* name;
    std::string path;
    Strings mounts;
    // Candidates in the order expected, as the vectors are compared whole; empty means the path is
    // on no volume.
    Strings want;
  };
  const Strings system = {"/", "/media/anna/CARD", "/media/anna/CARD2", "/home"};
  // CARD22 must not match the mount CARD2, so a match has to end at a slash. With no mount but "/"
  // left, the path's shape decides: below /media the second name may be a label or a folder, so
  // both roots are expected.
  const Case cases[] = {
      {"longest mount point wins", "/media/anna/CARD2/DCIM/100", system, {"/media/anna/CARD2"}},
      {"the mount point itself", "/media/anna/CARD", system, {"/media/anna/CARD"}},
      {"a name that only begins like a mount", "/media/anna/CARD22/x", system, {"/media/anna/CARD22", "/media/anna"}},
      {"another partition is a volume", "/home/anna/out", system, {"/home"}},
      {"root is no volume", "/srv/out", system, {}},
      {"macOS volumes by path", "/Volumes/CARD/DCIM/100MEDIA", {"/"}, {"/Volumes/CARD"}},
      {"/Volumes itself", "/Volumes", {"/"}, {}},
      {"media with user or label", "/media/anna/CARD/x", {}, {"/media/anna/CARD", "/media/anna"}},
      {"media label only", "/media/CARD", {}, {"/media/CARD"}},
      {"run media", "/run/media/anna/CARD/PRIVATE", {}, {"/run/media/anna/CARD"}},
      {"mnt", "/mnt/CARD/x", {"/"}, {"/mnt/CARD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(export_::volume_roots(c.path, c.mounts), c.want);
  }
}

// Makes the folders below `root` (each "a/b" a path).
void make_folders(const fs::path& root, const Strings& folders) {
  for (const auto& f : folders) fs::create_directories(root / f);
}

TEST(CameraCard, CardLayouts) {
  struct Case {
    const char* name;
    Strings folders;
    bool card;
  };
  const Case cases[] = {
      {"DCIM", {"DCIM/100MEDIA"}, true},
      {"XDROOT", {"XDROOT"}, true},
      {"M4ROOT", {"M4ROOT"}, true},
      {"AVCHD", {"AVCHD"}, true},
      {"Sony PRIVATE/M4ROOT", {"PRIVATE/M4ROOT"}, true},
      {"Panasonic PRIVATE/PANA_GRP", {"PRIVATE/PANA_GRP"}, true},
      {"PRIVATE/AVCHD", {"PRIVATE/AVCHD"}, true},
      {"PRIVATE/XDROOT", {"PRIVATE/XDROOT"}, true},
      {"CONTENTS/CLIP", {"CONTENTS/CLIP"}, true},
      {"CONTENTS/VIDEO", {"CONTENTS/VIDEO"}, true},
      {"PRIVATE with another folder", {"PRIVATE/OTHER"}, false},
      {"lower-case dcim", {"dcim"}, false},
      {"plain footage folder", {"Footage"}, false},
      {"M4ROOT two levels down", {"Footage/M4ROOT"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    auto card = dir.path / "CARD";
    make_folders(card, c.folders);
    fs::create_directories(card / "out");
    EXPECT_EQ(export_::looks_like_card(card.string()), c.card);
    // Listing the temporary folder as a mount point makes it a volume; "/" alone would not.
    const Strings mounts = {"/", card.string()};
    EXPECT_EQ(export_::on_camera_card_with((card / "out").string(), mounts), c.card);
  }
}

TEST(CameraCard, FolderPlacement) {
  support::TempDir dir;
  auto card = dir.path / "CARD";
  make_folders(card, {"DCIM/100MEDIA"});
  auto elsewhere = dir.path / "disk";
  fs::create_directories(elsewhere);
  const Strings mounts = {"/", card.string(), elsewhere.string()};
  // A folder that doesn't exist yet is placed by its existing ancestor.
  EXPECT_TRUE(export_::on_camera_card_with((card / "new/deeper").string(), mounts));
  EXPECT_TRUE(export_::on_camera_card_with((card / "DCIM/100MEDIA").string(), mounts));
  // A link on the other disk that leads onto the card is followed.
  fs::create_symlink(card / "DCIM", elsewhere / "to-card");
  EXPECT_TRUE(export_::on_camera_card_with((elsewhere / "to-card").string(), mounts));
  // A link on the card that leads to the other disk is not on the card.
  fs::create_symlink(elsewhere, card / "to-disk");
  // The link's own text begins with the card's mount point, so comparing paths before resolving
  // links would wrongly answer true.
  EXPECT_FALSE(export_::on_camera_card_with((card / "to-disk").string(), mounts));
  // By now this folder holds a link into DCIM, but under the name to-card, which is no card
  // layout.
  EXPECT_FALSE(export_::on_camera_card_with(elsewhere.string(), mounts));
  // The card itself, when not in the table, is found by nothing.
  EXPECT_FALSE(export_::on_camera_card_with((card / "DCIM").string(), {"/"}));
}

TEST(CameraCard, RealMountTableIsRead) {
  auto mounts = export_::mount_points();
  ASSERT_FALSE(mounts.empty());
  // The other entries differ between machines, so only the root is required.
  EXPECT_NE(std::find(mounts.begin(), mounts.end(), "/"), mounts.end());
}

}  // namespace
