/*
 * Checks the reading and writing of the box structure in QuickTime and MP4 files. The BoxTree
 * tests work on bytes in memory: parse_nodes builds a tree, write_nodes turns it back into bytes,
 * and one damaged box fails the whole parse. The BoxFile tests write small files and list or load
 * their top-level boxes; there a damaged header mostly just ends the list. Inputs are put together
 * from the fixture helpers, so each expected offset and size can be worked out by hand.
 */
#include "mov/box.h"

#include "fixtures/mov_boxes.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using support::TempDir;
using fx::u32;
using fx::u64;

// A failed parse is reported but does not stop the caller, since ASSERT cannot be used in a
// function that returns a value. The result is then empty, and the comparison in the caller fails
// as well.
std::string parsed_and_written(const std::string& in) {
  auto nodes = mov::parse_nodes(in);
  EXPECT_TRUE(nodes) << nodes.error();
  std::string out;
  if (nodes) mov::write_nodes(*nodes, out);
  return out;
}

// `levels` containers, each holding the next; the innermost holds a leaf.
std::string nest(int levels) {
  // The headers are written outermost first, in a loop rather than by recursion, so that 100,000
  // levels can be built. Level i holds its own header, those inside it and the 8-byte leaf: 8 + 8
  // * i. For two levels the sizes are 24 and 16. The leaf counts as a level too, so nest(31) is 32
  // deep.
  std::string b;
  for (int i = levels; i >= 1; --i) {
    fx::put_u32(b, static_cast<std::uint32_t>(8 + 8 * i));
    b += "trak";
  }
  return b + fx::box("free", "");
}

TEST(BoxTree, SizeFormsReadAndWriteBack) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;  // what writing the parsed list gives
  };
  const std::string leaf = fx::box("free", "abc");
  // Writing always uses the short header where it fits, so a 64-bit box of 16 + 3 bytes comes back
  // as 8 + 3. A size of 0 is replaced by the real one. Fewer than 8 bytes at the end cannot hold a
  // header and are carried along unchanged. 32 levels are the deepest that parse.
  const Case cases[] = {
      {"32-bit sizes", fx::box("moov", fx::box("trak", leaf) + leaf), fx::box("moov", fx::box("trak", leaf) + leaf)},
      {"64-bit size comes back with an 8-byte header", fx::box64("uuid", "xyz"), fx::box("uuid", "xyz")},
      {"64-bit size of 16 is an empty box", u32(1) + "mdat" + u64(16), fx::box("mdat", "")},
      {"size 0 takes the rest of the parent",
       fx::box("moov", leaf + u32(0) + "udta" + "tail"), fx::box("moov", leaf + fx::box("udta", "tail"))},
      {"five trailing bytes stay raw", leaf + "12345", leaf + "12345"},
      {"a body of five bytes is one raw node", "12345", "12345"},
      {"an empty container", fx::box("trak", ""), fx::box("trak", "")},
      {"32 levels of nesting", nest(31), nest(31)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parsed_and_written(c.in), c.out);
  }
}

TEST(BoxTree, NodesOfEachForm) {
  auto nodes = mov::parse_nodes(fx::box("trak", "") + fx::box("stsd", "ab") + "xyz");
  ASSERT_TRUE(nodes) << nodes.error();
  ASSERT_EQ(nodes->size(), 3u);
  // std::tie makes references, so the three names stand for the nodes in the list, not copies.
  const auto& [trak, stsd, raw] = std::tie((*nodes)[0], (*nodes)[1], (*nodes)[2]);
  // An empty container has a children list with nothing in it; a leaf has no list at all and keeps
  // its bytes in payload. The writer and the equality test rely on this difference.
  EXPECT_TRUE(trak.children && trak.children->empty() && trak.payload.empty() && !trak.raw);
  EXPECT_TRUE(!stsd.children && stsd.payload == "ab" && stsd.kind == mov::fourcc("stsd"));
  EXPECT_TRUE(raw.raw && !raw.children && raw.payload == "xyz" && raw.kind == mov::FourCC{});
}

TEST(BoxTree, DamagedBoxesFailTheWholeParse) {
  struct Case {
    const char* name;
    std::string in;
  };
  // The child claims 10 bytes where its parent has 9 left. The largest 64-bit size would wrap
  // round if added to an offset, so it has to be compared with the bytes left. With 100,000 levels
  // the depth limit must stop the descent before the stack runs out.
  const Case cases[] = {
      {"size 7", u32(7) + "free" + "1234"},
      {"child one byte past its parent", fx::box("moov", u32(10) + "free" + "a")},
      {"box past the end", u32(100) + "free"},
      {"64-bit size with 12 bytes left", u32(1) + "free" + "1234"},
      {"64-bit size below its header", u32(1) + "free" + u64(15)},
      {"64-bit size that cannot be added", u32(1) + "free" + u64(~0ull)},
      {"damage deep down", fx::box("moov", fx::box("trak", fx::box("mdia", u32(3) + "hdlr")))},
      {"33 levels of nesting", nest(32)},
      {"100,000 levels of nesting", nest(100000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = mov::parse_nodes(c.in);
    ASSERT_FALSE(got);
    // Every kind of damage gives the same text, at whatever depth it was found.
    EXPECT_EQ(got.error(), "Damaged box in the file index");
  }
}

TEST(BoxTree, EqualityLooksAtRawFlagAndChildrenList) {
  mov::Node a{mov::fourcc("free"), "x", std::nullopt, false};
  auto b = a;
  EXPECT_EQ(a, b);
  b.raw = true;
  EXPECT_FALSE(a == b);
  mov::Node c{mov::fourcc("trak"), "", std::nullopt, false};
  mov::Node d{mov::fourcc("trak"), "", std::vector<mov::Node>{}, false};
  // The two differ only in having no list and an empty list, that is, a leaf and an empty
  // container.
  EXPECT_FALSE(c == d);
  auto e = d;
  e.children->push_back(a);
  EXPECT_FALSE(d == e);
  // Changing the copy's child must leave the original alone, so a tree can be edited without
  // touching the one it came from.
  auto f = e;  // a deep copy
  (*f.children)[0].payload = "y";
  EXPECT_EQ((*e.children)[0].payload, "x");
}

TEST(BoxTree, StszConstant) {
  // Returns an empty node if the parse fails, so that the lookup after it still has something to
  // work on.
  auto trak_with = [](const std::string& mdia_body) {
    auto nodes = mov::parse_nodes(fx::box("trak", mdia_body));
    EXPECT_TRUE(nodes);
    return nodes ? (*nodes)[0] : mov::Node{};
  };
  auto stbl = [](const std::string& stsz_payload) {
    return fx::box("mdia", fx::box("minf", fx::box("stbl", fx::box("stsz", stsz_payload))));
  };
  struct Case {
    const char* name;
    std::string trak_body;
    std::optional<std::uint32_t> want;
  };
  // The payload starts with four bytes of version and flags, then the size shared by all samples.
  // A 0 there means that a table of sizes follows, so there is no constant. Seven bytes end before
  // that field does. Only the first mdia is looked into, even when a later one has the answer.
  const Case cases[] = {
      {"constant 6", stbl(u32(0) + u32(6) + u32(100)), 6u},
      {"a table of sizes", stbl(u32(0) + u32(0) + u32(2) + u32(5) + u32(7)), std::nullopt},
      {"a payload of 7 bytes", stbl(u32(0) + "abc"), std::nullopt},
      {"the first mdia has no minf", fx::box("mdia", fx::box("hdlr", "")) + stbl(u32(0) + u32(6)), std::nullopt},
      {"no mdia", fx::box("tkhd", ""), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mov::stsz_constant(trak_with(c.trak_body)), c.want);
  }
  // Only the first four bytes count; what follows them is ignored.
  EXPECT_EQ(mov::be32("\x01\x02\x03\x04rest"), 0x01020304u);
}

TEST(BoxFile, ChildrenListsHeadersUntilTheFirstDamagedOne) {
  TempDir dir;
  const std::string first = fx::box("ftyp", "qt  ");
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> want;  // offset, size
  };
  // The first box is 8 + 4 = 12 bytes, so the second starts at 12. With size 0 it runs to the end,
  // 8 + 6 = 14 bytes; with a 64-bit size it is 16 + 2 = 18. A bad header ends the list without an
  // error, and the boxes before it are kept.
  const Case cases[] = {
      {"two boxes", first + fx::box("mdat", "1234"), {{0, 12}, {12, 12}}},
      {"second claims past the end", first + u32(100) + "moov", {{0, 12}}},
      {"size 0 runs to the end", first + u32(0) + "mdat" + "abcdef", {{0, 12}, {12, 14}}},
      {"64-bit size", first + fx::box64("mdat", "ab"), {{0, 12}, {12, 18}}},
      {"size below its header", first + u32(4) + "free", {{0, 12}}},
      {"four trailing bytes", first + "abcd", {{0, 12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::write_file(dir / "f.mov", c.file);
    int fd = ::open((dir / "f.mov").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto got = mov::children(fd, 0, c.file.size());
    ::close(fd);
    ASSERT_TRUE(got) << got.error();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (const auto& a : *got) seen.emplace_back(a.offset, a.size);
    EXPECT_EQ(seen, c.want);
  }
  // A size-1 header whose 64-bit size lies past the end of the file.
  support::write_file(dir / "cut.mov", first + u32(1) + "mdat" + "12");
  int fd = ::open((dir / "cut.mov").c_str(), O_RDONLY);
  // The file has 22 bytes but the range given ends at 30. The 64-bit size would lie at 20 to 27,
  // inside the range yet past the file, so the read itself fails. That is an error, not just the
  // end of the list.
  auto cut = mov::children(fd, 0, 30);
  ::close(fd);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Unexpected end of file");
}

TEST(BoxFile, ReadMoovRefusesWhatItCannotUse) {
  TempDir dir;
  const std::string ftyp = fx::box("ftyp", "qt  ");
  const std::string moov = fx::box("moov", fx::box("mvhd", "x"));
  struct Case {
    const char* name;
    std::string file;
    std::string error;
  };
  // An index that is present but too long gets its own message, apart from one that is not found.
  // A damaged header before it hides it, because the search cannot know where the next box starts.
  // Damage inside the index is reported with the text of parse_nodes.
  const Case cases[] = {
      {"no moov", ftyp + fx::box("mdat", "1"), "No index box (moov) in the file"},
      {"moov behind a damaged header", ftyp + u32(100) + "mdat" + moov, "No index box (moov) in the file"},
      {"moov cut short", ftyp + moov.substr(0, moov.size() - 1), "The index box (moov) runs past the end of the file"},
      {"64-bit moov size past the end", ftyp + u32(1) + "moov" + u64(1ull << 40),
       "The index box (moov) runs past the end of the file"},
      {"damaged box inside", ftyp + fx::box("moov", fx::box("trak", u32(9) + "tkhd")), "Damaged box in the file index"},
      {"deep nest inside", ftyp + fx::box("moov", nest(40)), "Damaged box in the file index"},
      {"empty file", "", "No index box (moov) in the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::write_file(dir / "f.mov", c.file);
    auto got = mov::read_moov((dir / "f.mov").string());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
  auto missing = mov::read_moov((dir / "none.mov").string());
  ASSERT_FALSE(missing);
  // A file that cannot be opened gives the system's own error text.
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(BoxFile, ReadMoovRefusesAnOversizedIndexWithoutAllocatingIt) {
  TempDir dir;
  // A sparse file whose moov claims 600 MiB that really are there.
  const std::uint64_t claim = 600ull << 20;
  support::write_file(dir / "big.mov", fx::box("ftyp", "qt  ") + u32(static_cast<std::uint32_t>(claim)) + "moov");
  // Growing the file this way writes no data, so it takes almost no disk space. The claimed size
  // must fit in the file, or the check for an index past the end would answer first.
  ASSERT_EQ(::truncate((dir / "big.mov").c_str(), static_cast<off_t>(12 + claim)), 0);
  auto got = mov::read_moov((dir / "big.mov").string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "The index box (moov) is too large to read");
}

TEST(BoxFile, ReadMoovGivesChildrenAndRange) {
  TempDir dir;
  const std::string ftyp = fx::box("ftyp", "qt  ");
  const std::string inner = fx::box("mvhd", "x") + fx::box("trak", fx::box("tkhd", "y"));
  // The second, empty moov shows that the first one is taken.
  support::write_file(dir / "f.mov", ftyp + fx::box("moov", inner) + fx::box("moov", ""));
  auto got = mov::read_moov((dir / "f.mov").string());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->offset, 12u);
  // The range covers the whole box with its header: inner is 9 + 17 = 26 bytes, so the end is 12 +
  // 8 + 26 = 46. The children are the body alone, without the moov header.
  EXPECT_EQ(got->end, 12u + 8 + inner.size());
  std::string written;
  mov::write_nodes(got->children, written);
  EXPECT_EQ(written, inner);
}

TEST(BoxFile, ExtraTopLevelBoxes) {
  TempDir dir;
  // With its 8-byte header this box is exactly 0x100000 bytes, the largest that is kept; the next
  // one is a single byte larger and is dropped.
  const std::string uuid_max = fx::box("uuid", std::string(0x100000 - 8, 'a'));
  const std::string uuid_over = fx::box("uuid", std::string(0x100000 - 7, 'b'));
  const std::string small = fx::box("XMP_", "<x/>");
  const std::string big_free = fx::box("free", std::string(0x100000, 'c'));
  std::string file = fx::box("ftyp", "qt  ") + fx::box("wide", "") + small + fx::box("mdat", "1") + uuid_max +
                     uuid_over + fx::box("moov", "") + fx::box("skip", "s") + big_free + fx::box("free", "f") +
                     fx::box("meta", "m");
  // A fragmented source's fragment index and the boxes that find its
  // fragments by their place in that file stay behind.
  file += fx::box("sidx", "s") + fx::box("ssix", "x") + fx::box("moof", fx::box("mfhd", "1")) +
          fx::box("mdat", "2") + fx::box("mfra", fx::box("mfro", "3"));
  support::write_file(dir / "f.mov", file);
  auto got = mov::extra_top_level((dir / "f.mov").string());
  ASSERT_TRUE(got) << got.error();
  // The kept boxes come back whole, headers included, and in file order. Free space, the media and
  // the index are not among them, whatever their size.
  EXPECT_EQ(*got, (std::vector<std::string>{small, uuid_max, fx::box("meta", "m")}));
}

TEST(BoxFile, IndexedInMoov) {
  TempDir dir;
  const std::string ftyp = fx::box("ftyp", "isom");
  const std::string trak = fx::box("trak", fx::box("tkhd", "t"));
  const std::string moov = fx::box("moov", fx::box("mvhd", "m") + trak);
  const std::string mdat = fx::box("mdat", "1234");
  struct Case {
    const char* name;
    std::string file;
    bool want;
  };
  // True needs an index, no mvex inside it, no moof beside it and headers that can be followed to
  // the end. A damaged header gives false because fragments may lie behind it. Having no index, or
  // an empty file, is also a plain false and not an error.
  const Case cases[] = {
      {"index before the media", ftyp + moov + mdat, true},
      {"index after the media", ftyp + mdat + moov + fx::box("free", ""), true},
      {"fragments announced", ftyp + fx::box("moov", fx::box("mvhd", "m") + trak + fx::box("mvex", "")) + mdat, false},
      {"a fragment without its announcement", ftyp + moov + fx::box("moof", "") + mdat, false},
      {"no index", ftyp + mdat, false},
      {"a damaged header after the index", ftyp + moov + u32(100) + "moof", false},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::write_file(dir / "f.mp4", c.file);
    auto got = mov::indexed_in_moov((dir / "f.mp4").string());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
  }
  // Only a file that cannot be read gives an error, so callers can tell it from the answer false.
  auto missing = mov::indexed_in_moov((dir / "none.mp4").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
