// Damaged files through every file-level function: each answers with a
// value or an error text, never a crash (this suite also runs under
// AddressSanitizer and UndefinedBehaviorSanitizer).
#include "mov/box.h"
#include "mov/camera_boxes.h"
#include "mov/tmcd.h"

#include "fixtures/mov_boxes.h"
#include "fixtures/mov_camera.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

using support::TempDir;

// A small whole file: a timecode track, a metadata box with camera XML
// and a top-level box after the index box.
std::string small_camera_file() {
  // The fixture's index box is taken to be its last box. Its start is four bytes before the type,
  // where the size lies, and all after the 8-byte header is its body, so it can be cut off and
  // built again with the metadata box added, under a new size.
  auto file = fx::timecode_movie({});
  const auto moov_at = file.find("moov") - 4;
  const auto trak = file.substr(moov_at + 8);
  file.resize(moov_at);
  file += fx::box("moov", trak + fx::camera_meta_box("<x>1</x>", 16));
  return file + fx::box("uuid", std::string(20, 'u'));
}

// A value of whatever kind passes; a failure must come with a text.
void expect_value_or_text(const char* what, bool has_value, const std::string& error) {
  if (!has_value) {
    EXPECT_FALSE(error.empty()) << what;
  }
}

// The reading calls come first, as the restore may rewrite the damaged file. The good file is
// never the part of a restore, so callers write it once but the damaged one anew for each round.
void run_everything(const support::fs::path& good, const support::fs::path& damaged) {
  const std::string g = good.string(), d = damaged.string();
  auto a = mov::read_moov(d);
  expect_value_or_text("read_moov", a.has_value(), a.error());
  auto b = mov::extra_top_level(d);
  expect_value_or_text("extra_top_level", b.has_value(), b.error());
  auto c = mov::find_tmcd(d);
  expect_value_or_text("find_tmcd", c.has_value(), c.error());
  auto e = mov::camera_boxes_differences(g, d, std::nullopt);
  expect_value_or_text("differences", e.has_value(), e.error());
  // Here the damaged file stands as the source. The swap's new XML is a byte longer than the old
  // (9 against 8), so the two differ in length too.
  auto f = mov::camera_boxes_differences(d, g, mov::CameraXmlSwap{"<x>1</x>", "<x>22</x>"});
  expect_value_or_text("differences as source", f.has_value(), f.error());
  auto h = mov::restore_camera_boxes(g, d, std::nullopt);
  expect_value_or_text("restore", h.has_value(), h.error());
  auto i = mov::rebase_single_tmcd(d);
  expect_value_or_text("rebase", i.has_value(), i.error());
}

TEST(Malformed, EveryTruncation) {
  TempDir dir;
  const auto whole = small_camera_file();
  support::write_file(dir / "good.mov", whole);
  // From the empty file up to one byte short of the whole.
  for (std::size_t len = 0; len < whole.size(); ++len) {
    SCOPED_TRACE(len);
    support::write_file(dir / "cut.mov", whole.substr(0, len));
    run_everything(dir / "good.mov", dir / "cut.mov");
  }
}

TEST(Malformed, EverySizeFieldDamaged) {
  TempDir dir;
  const auto whole = small_camera_file();
  support::write_file(dir / "good.mov", whole);
  // The bound keeps both the four size bytes and the letter tested after them inside the file.
  for (std::size_t at = 0; at + 8 <= whole.size(); ++at) {
    // Only where a box header may start: four bytes before a letter.
    if (!std::isalpha(static_cast<unsigned char>(whole[at + 4]))) continue;
    // 0 means a box that runs to the end of the file and 1 a 64-bit size after the type; 7 is less
    // than a header, 9 leaves a body of one byte, and the last two reach far past the end.
    for (std::uint32_t bad : {0u, 1u, 7u, 9u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
      SCOPED_TRACE(testing::Message() << "offset " << at << " size " << bad);
      auto damaged = whole;
      std::string field;
      fx::put_u32(field, bad);
      // Four bytes replace four, so everything else stays at its offset.
      damaged.replace(at, 4, field);
      support::write_file(dir / "bad.mov", damaged);
      run_everything(dir / "good.mov", dir / "bad.mov");
    }
  }
}

TEST(Malformed, DeepNestInTheIndexBox) {
  TempDir dir;
  std::string nest;
  const int levels = 100000;
  // Written from the outside in: each size counts its own header and all those within, from 800000
  // down to 8 for the empty innermost box. Every size is thus right, and only the depth is out of
  // the ordinary.
  for (int i = levels; i >= 1; --i) {
    fx::put_u32(nest, static_cast<std::uint32_t>(8 * i));
    nest += "trak";
  }
  support::write_file(dir / "good.mov", small_camera_file());
  support::write_file(dir / "deep.mov", fx::box("ftyp", "qt  ") + fx::box("moov", nest));
  auto got = mov::read_moov((dir / "deep.mov").string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Damaged box in the file index");
  run_everything(dir / "good.mov", dir / "deep.mov");
}

}  // namespace

namespace {

TEST(RestoreRefuses, PartsItMustNotRewrite) {
  TempDir dir;
  const auto source = small_camera_file();
  auto plain = fx::timecode_movie({});  // no metadata box: a restore has work to do
  support::write_file(dir / "src.mov", source);
  struct Case {
    const char* name;
    std::string part_file;
    bool through_link;
    std::string error;
  };
  // The last case writes the index box's body twice under one header, which doubles its single
  // track.
  const Case cases[] = {
      {"index box followed by a free box", plain + fx::box("free", "pad"), false,
       "The part's index box is not at the end of the file"},
      {"part reached through a symbolic link", plain, true, "Too many levels of symbolic links"},
      {"one track more than the source", plain.substr(0, plain.find("moov") - 4) +
           fx::box("moov", plain.substr(plain.find("moov") + 4) + plain.substr(plain.find("moov") + 4)),
       false, "The part has 2 tracks, the original 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::write_file(dir / "part.mov", c.part_file);
    auto target = dir / "part.mov";
    if (c.through_link) {
      // Creating a link fails where one already exists; removing one that is not there does no
      // harm.
      support::fs::remove(dir / "link.mov");
      support::fs::create_symlink(target, dir / "link.mov");
      target = dir / "link.mov";
    }
    auto got = mov::restore_camera_boxes((dir / "src.mov").string(), target.string(), std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    // A refusal must leave the part byte for byte as it was, also when it was reached through the
    // link.
    EXPECT_EQ(support::read_file(dir / "part.mov"), c.part_file);
  }
}

}  // namespace
