/*
 * Checks the byte-level MXF helpers: reading a key and length at an offset, bounded reads, listing
 * local items, writing KLV and fill, and the two functions that judge where a clean cut can lie.
 * The file readers get a real file made by open_bytes; the others work on strings or lists in
 * memory. Most tests are tables of input and expected result.
 */
#include "base/files.h"
#include "mxf/clean_range.h"
#include "mxf/klv.h"

#include "support/support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// The s suffix keeps the closing zero byte and so the full 16 bytes; a plain literal converted to
// a string would stop before it.
const std::string some_key = "\x06\x0E\x2B\x34\x02\x53\x01\x01\x0D\x01\x02\x01\x01\x10\x01\x00"s;

files::Handle open_bytes(const support::TempDir& dir, const std::string& bytes) {
  support::write_file(dir / "f.mxf", bytes);
  auto f = files::open_for_reading((dir / "f.mxf").string());
  EXPECT_TRUE(f) << f.error();
  return std::move(*f);
}

TEST(MxfKlv, ReadKlvLengthForms) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t offset;
    std::uint64_t length, header_len;
    const char* error;
  };
  // Makes the file long enough that the length form decides the result. The lengths 256 and
  // 0x100000002 run past these 40 bytes and are still accepted: read_klv doesn't check that the
  // value fits.
  const std::string pad(40, '\0');
  const Case cases[] = {
      {"short form", some_key + "\x05"s + pad, 0, 5, 17, nullptr},
      {"long form, 2 bytes", some_key + "\x82\x01\x00"s + pad, 0, 256, 19, nullptr},
      {"long form, 8 bytes", some_key + "\x88\x00\x00\x00\x01\x00\x00\x00\x02"s + pad, 0, 0x100000002ull, 25, nullptr},
      {"long form 0x80", some_key + "\x80"s + pad, 0, 0, 0, "Bad length at byte 0"},
      {"nine length bytes", "xxxxxxx"s + some_key + "\x89"s + pad, 7, 0, 0, "Bad length at byte 7"},
      {"length bytes past the end of the file", some_key + "\x83\x01"s, 0, 0, 0, "Bad length at byte 0"},
      {"fewer than 17 bytes", some_key, 0, 0, 0, "Unexpected end of file"},
      {"not an MXF key", "\x06\x0E\x2B\x35"s + some_key.substr(4) + "\x05"s + pad, 0, 0, 0, "No MXF key at byte 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    auto f = open_bytes(dir, c.bytes);
    auto k = mxf::read_klv(f.fd, c.offset);
    if (c.error) {
      ASSERT_FALSE(k);
      EXPECT_EQ(k.error(), c.error);
      continue;
    }
    ASSERT_TRUE(k) << k.error();
    EXPECT_EQ(k->length, c.length);
    // The key, the first length byte and those that follow it: 16 + 1 + 2 = 19 for 0x82.
    EXPECT_EQ(k->header_len, c.header_len);
    EXPECT_EQ(k->offset, c.offset);
    EXPECT_EQ(mxf::next_offset(*k), c.offset + c.header_len + c.length);
  }
}

TEST(MxfKlv, ReadBytesRefusesRangesPastTheEnd) {
  support::TempDir dir;
  auto f = open_bytes(dir, "0123456789");
  EXPECT_EQ(*mxf::read_bytes(f.fd, 2, 3), "234");
  // Reading nothing exactly at the end is allowed.
  EXPECT_EQ(*mxf::read_bytes(f.fd, 10, 0), "");
  // A length from a damaged file must fail before any memory is reserved.
  EXPECT_FALSE(mxf::read_bytes(f.fd, 2, 1ull << 62));
  EXPECT_FALSE(mxf::read_bytes(f.fd, 9, 2));
  // Offset plus length wraps round to 0 here, so a bound check on the plain sum would let it
  // through.
  EXPECT_FALSE(mxf::read_bytes(f.fd, ~0ull, 1));
}

TEST(MxfKlv, LocalItems) {
  struct Case {
    const char* name;
    std::string set;
    // Value offset, tag and length. A value begins 4 bytes after its item does, so a first value
    // of 2 bytes puts the second item at 6 and its value at 10.
    std::vector<std::tuple<std::size_t, std::uint16_t, std::uint16_t>> want;
  };
  const Case cases[] = {
      {"two items", "\x3F\x0D\x00\x02xy\x3C\x0A\x00\x00"s, {{4, 0x3F0D, 2}, {10, 0x3C0A, 0}}},
      {"value past the end stops the list", "\x3F\x0D\x00\x01z\x3F\x0C\x00\x08" "abc"s, {{4, 0x3F0D, 1}}},
      {"fewer than four bytes left", "\x3F\x0D\x00\x01z\x3F\x0C\x00"s, {{4, 0x3F0D, 1}}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = mxf::local_items(c.set);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].value_offset, std::get<0>(c.want[i]));
      EXPECT_EQ(got[i].tag, std::get<1>(c.want[i]));
      EXPECT_EQ(got[i].length, std::get<2>(c.want[i]));
    }
  }
}

TEST(MxfKlv, KeysAndWriters) {
  const std::string fill_v1 = "\x06\x0E\x2B\x34\x01\x01\x01\x01\x03\x01\x02\x10\x01\x00\x00\x00"s;
  const std::string fill_v2 = "\x06\x0E\x2B\x34\x01\x01\x01\x02\x03\x01\x02\x10\x01\x00\x00\x00"s;
  EXPECT_TRUE(mxf::is_fill(mxf::key_of(fill_v1)));
  // The two keys differ in the eighth byte, the version, which must not matter here.
  EXPECT_TRUE(mxf::is_fill(mxf::key_of(fill_v2)));
  EXPECT_FALSE(mxf::is_fill(mxf::key_of(some_key)));

  EXPECT_EQ(mxf::klv_bytes(mxf::key_of(some_key), "abc"), some_key + "\x83\x00\x00\x03" "abc"s);
  struct Case {
    // The whole size, header included. With a 16-byte key and a 4-byte length, 0x1000013 - 20 =
    // 0xFFFFFF is the most that three length bytes can hold. One byte more takes the 25-byte
    // header, and 0x1000014 - 25 = 0xFFFFFB.
    std::uint64_t size;
    std::string header;
  };
  const Case cases[] = {
      {20, fill_v2 + "\x83\x00\x00\x00"s},
      {21, fill_v2 + "\x83\x00\x00\x01"s},
      {0x1000013, fill_v2 + "\x83\xFF\xFF\xFF"s},
      // Over 16 MiB of value: the 8-byte length form keeps the exact size.
      {0x1000014, fill_v2 + "\x88\x00\x00\x00\x00\x00\xFF\xFF\xFB"s + "\x00\x00\x00\x00"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto fill = mxf::fill_bytes(c.size);
    EXPECT_EQ(fill.size(), c.size);
    EXPECT_EQ(fill.substr(0, c.header.size()), c.header);
    EXPECT_EQ(fill.find_first_not_of('\0', mxf::fill_header(c.size).size()), std::string::npos);
  }
}

TEST(MxfCleanRange, H264Verdict) {
  struct Case {
    const char* name;
    std::string bytes;
    mxf::FrameVerdict want;
  };
  using V = mxf::FrameVerdict;
  // The low five bits of the byte after a start code are the H.264 unit type: 0x65 and 0x25 give
  // 5, an IDR slice, and 0x21 gives 1, a non-IDR slice. Types 9, 7, 8 and 6 ahead of the slice are
  // passed over. The HEVC bytes read this way come out as 0, 2, 4 and 6, none of which counts as a
  // slice here.
  const Case cases[] = {
      {"AUD, SPS, PPS, SEI, then IDR", "\x00\x00\x00\x01\x09\xF0\x00\x00\x01\x67xx\x00\x00\x01\x68x\x00\x00\x01\x06x\x00\x00\x01\x65"s, V::clean},
      {"open-GOP I frame (non-IDR slice)", "\x00\x00\x01\x09\xF0\x00\x00\x01\x21"s, V::not_clean},
      {"4-byte start code", "\x00\x00\x00\x01\x25\x88"s, V::clean},
      {"MPEG-2 slice start code", "\x00\x00\x01\xB3xxxx\x00\x00\x01\x01"s, V::not_clean},
      {"HEVC NAL headers", "\x00\x00\x01\x40\x01\x00\x00\x01\x42\x01\x00\x00\x01\x44\x01\x00\x00\x01\x26\x01"s, V::no_slice},
      {"fewer than four bytes", "\x00\x00\x01"s, V::no_slice},
      {"start code as the last bytes", "xx\x00\x00\x01"s, V::no_slice},
      {"no start code", std::string(100, '\x07'), V::no_slice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mxf::h264_verdict(c.bytes), c.want);
  }
}

// Index entries with the given TemporalOffsets (other fields zero).
std::vector<std::string> entries(const std::vector<int>& temporal_offsets) {
  std::vector<std::string> out;
  for (int t : temporal_offsets) {
    std::string e(11, '\0');
    // The offset is a signed byte at the front of the entry, so -1 is stored as 0xFF.
    e[0] = static_cast<char>(static_cast<std::int8_t>(t));
    out.push_back(e);
  }
  return out;
}

TEST(MxfCleanRange, ExtendEnd) {
  // Stored order I P B B P B B (display order I B B P B B P): the B frames
  // are shown before the P frame stored ahead of them.
  const auto gop = entries({0, 2, -1, -1, 2, -1, -1});
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::uint64_t start, end;
    std::optional<std::uint64_t> want;
  };
  // Entry p points at position p plus its offset. For 0 to 2, entry 1 points at 1 + 2 = 3, so the
  // end becomes 4; for 0 to 5, entry 4 points at 6 and the end becomes 7. A position before the
  // start or past the last entry gives no answer.
  const Case cases[] = {
      {"nothing to extend", gop, 0, 1, 1},
      {"frame shown at 1 is stored at 3", gop, 0, 2, 4},
      {"chain through the next group", gop, 0, 5, 7},
      {"needs a frame before the start", entries({0, -1, 0}), 1, 2, std::nullopt},
      {"needs a frame past the clip's end", entries({0, 0, 5}), 0, 3, std::nullopt},
      {"a frame pulled in needs one further on", entries({0, 1, 0, 1, 0}), 0, 2, 3},
      {"all-intra", entries({0, 0, 0}), 1, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mxf::extend_end(c.entries, c.start, c.end), c.want);
  }
}

}  // namespace
