/*
 * Feeds hand-built index segments to mxf::read_index_segment and checks what gathers in the
 * Layout, or which error comes back. Small builders put together big-endian local items, and the
 * entry array builder lets the declared count and entry length disagree with the bytes present,
 * which is how some of the damaged cases are made. One Layout is passed through all segments of a
 * case, since a segment's start position is judged against the entries gathered before it.
 */
#include "mxf/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string be(std::uint64_t v, int width) {
  std::string out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// The length field has 2 bytes. The largest array here, 100 entries of 11 bytes after an 8-byte
// header, needs 1108.
std::string item(std::uint16_t tag, const std::string& value) { return be(tag, 2) + be(value.size(), 2) + value; }

// An IndexEntryArray declaring `count` entries of `length` bytes, holding
// `present` of them (StreamOffset = 100 x position).
std::string entry_array(std::uint64_t count, std::uint64_t length, std::uint64_t present) {
  std::string v = be(count, 4) + be(length, 4);
  for (std::uint64_t i = 0; i < present; ++i) {
    std::string e = std::string("\x00\x00\x80", 3) + be(i * 100, 8);
    // Two zero bytes, the flags 0x80 and the 8-byte offset make 11 bytes. A length of 15 is padded
    // with 0x5A, and a length of 10 loses the offset's last byte.
    e.resize(length, '\x5A');
    v += e;
  }
  return item(0x3F0A, v);
}

std::string start_position(std::uint64_t s) { return item(0x3F0C, be(s, 8)); }

TEST(MxfIndexSegment, GathersEntriesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> segments;
    std::size_t entries;
    std::uint64_t max_per_segment;
    // Null where the segments must be accepted.
    const char* error;
  };
  const Case cases[] = {
      {"100 then 50 starting at 100", {start_position(0) + entry_array(100, 11, 100), start_position(100) + entry_array(50, 11, 50)},
       150, 100, nullptr},
      {"second segment restarting at 0", {entry_array(100, 11, 100), start_position(0) + entry_array(50, 11, 50)}, 0, 0,
       "Index segments out of order"},
      {"start position after the array counts as 0", {entry_array(10, 11, 10), entry_array(5, 11, 5) + start_position(10)},
       0, 0, "Index segments out of order"},
      {"slice offsets carried", {entry_array(3, 15, 3)}, 3, 3, nullptr},
      {"constant-size index", {item(0x3F05, be(4, 4)) + entry_array(1, 11, 1)}, 0, 0,
       "Constant-size index; not a camera layout"},
      {"EditUnitByteCount 0 is fine", {item(0x3F05, be(0, 4)) + entry_array(1, 11, 1)}, 1, 1, nullptr},
      {"short EditUnitByteCount", {item(0x3F05, be(0, 2))}, 0, 0, "Unexpected data in the index area"},
      {"short IndexStartPosition", {item(0x3F0C, be(0, 4))}, 0, 0, "Unexpected data in the index area"},
      {"short IndexEntryArray", {item(0x3F0A, be(0, 4))}, 0, 0, "Unexpected data in the index area"},
      // Four billion entries of 0 bytes must be refused before anything is reserved.
      {"ElementLength 0, four billion entries", {entry_array(0xFFFFFFFF, 0, 0)}, 0, 0, "Empty frame index"},
      {"ElementLength 10", {entry_array(1, 10, 1)}, 0, 0, "Empty frame index"},
      {"entries past the end of the segment", {entry_array(1000, 11, 2)}, 0, 0, "Unexpected data in the index area"},
      {"huge ElementLength", {entry_array(2, 0xFFFFFFFF, 0)}, 0, 0, "Unexpected data in the index area"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mxf::Layout layout;
    // The reader keeps a running maximum here: 100 entries and then 50 leave it at 100.
    layout.max_entries_per_segment = 0;
    Result<void> r;
    for (const auto& s : c.segments) {
      r = mxf::read_index_segment(s, layout);
      if (!r) break;
    }
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(layout.entries.size(), c.entries);
    EXPECT_EQ(layout.max_entries_per_segment, c.max_per_segment);
    // Offsets restart in each array, so the position is taken modulo one full segment: 149 * 100 %
    // 10000 = 4900, which is entry 49 of the second segment.
    EXPECT_EQ(mxf::stream_offset(layout.entries.back()), (c.entries - 1) * 100 % (c.max_per_segment * 100));
    EXPECT_EQ(mxf::entry_flags(layout.entries.back()), 0x80);
  }
}

TEST(MxfIndexSegment, EditRate) {
  struct Case {
    const char* name;
    std::string rate_item;
    std::uint32_t num, den;
  };
  const Case cases[] = {
      {"8 bytes", item(0x3F0B, be(30000, 4) + be(1001, 4)), 30000, 1001},
      {"12 bytes are passed over", item(0x3F0B, be(50, 4) + be(1, 4) + be(0, 4)), 0, 1},
      {"none", "", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mxf::Layout layout;
    // An edit rate of the wrong size doesn't refuse the segment; the rate stays 0/1, as when the
    // item is absent.
    ASSERT_TRUE(mxf::read_index_segment(c.rate_item + entry_array(1, 11, 1), layout));
    EXPECT_EQ(layout.edit_rate_num, c.num);
    EXPECT_EQ(layout.edit_rate_den, c.den);
  }
}

}  // namespace
