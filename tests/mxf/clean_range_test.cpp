/*
 * Writes small camera clips and asks which stored frames a cut needs for a range of shown frames.
 * In Long GOP clips the start has to move back to an H.264 IDR picture, and the end has to grow
 * until it takes in the stored place of each frame shown in the part. A table changes the frames'
 * index offsets, flags and picture bytes to reach both good ranges and refusals. The last test
 * calls the end extension directly on raw index entries, without a file.
 */
#include "mxf/clean_range.h"

#include "fixtures/mxf_camera.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Stored order of a 12-frame group: I, then pairs of (P shown one later, B
// shown one earlier), ending with a P shown where it is stored.
std::vector<fx::CameraFrame> long_gop(std::size_t frames, const std::vector<std::size_t>& idr_at) {
  std::vector<fx::CameraFrame> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const std::size_t in_group = i % 12;
    auto& f = out[i];
    // Adding the offset to a shown position gives the stored one: frame 1 is stored at 2 and frame
    // 2 at 1. Frames 0 and 11 stay put, so no offset leaves its group. `frames` should be a
    // multiple of 12, or the last offset could point past the end.
    f.temporal_offset = in_group == 0 || in_group == 11 ? 0 : (in_group % 2 == 1 ? 1 : -1);
    f.flags = in_group % 2 == 1 ? 0x22 : 0x33;
    f.picture = fx::nal_units({9, 1});
  }
  for (auto i : idr_at) {
    out[i].flags = 0x80;
    out[i].picture = fx::h264_idr_picture();
  }
  return out;
}

using Knob = std::function<void(fx::CameraOptions&)>;

TEST(MxfCleanRange, Table) {
  struct Case {
    const char* name;
    Knob set;
    std::uint64_t first, end;
    std::uint64_t want_start, want_end;
    const char* error;
  };
  const Knob all_intra = [](fx::CameraOptions& o) { o.frame_count = 100; };
  const Knob gop_12 = [](fx::CameraOptions& o) {
    o.frame_count = 48;
    o.frames = long_gop(48, {0, 12, 24, 36});
  };
  // Requests outside the clip are pulled into it: 60 to 80 of 48 frames becomes 47 to 48, and then
  // the start goes back to the IDR at 36. For 30 to 40 the last shown frame, 39, has offset 1 and
  // is stored at 40, so the end becomes 41.
  const Case cases[] = {
      {"all-intra, end 0", all_intra, 30, 0, 0, 1, nullptr},
      {"all-intra, end past the clip", all_intra, 30, 500, 30, 100, nullptr},
      {"all-intra, first = end", all_intra, 10, 10, 9, 10, nullptr},
      {"IDR every 12: start at 24, end grows past the B frame", gop_12, 30, 40, 24, 41, nullptr},
      {"IDR in point", gop_12, 24, 36, 24, 36, nullptr},
      {"first past the clip", gop_12, 60, 80, 36, 48, nullptr},
      {"open-GOP I frame is passed over",
       [](fx::CameraOptions& o) {
         o.frame_count = 24;
         o.frames = long_gop(24, {0});
         o.frames[12].flags = 0x80;  // random access, but its first slice is not IDR
       },
       15, 20, 0, 21, nullptr},
      {"delimiter, SPS, PPS and SEI before the IDR slice",
       [](fx::CameraOptions& o) {
         o.frame_count = 24;
         o.frames = long_gop(24, {0});
         o.frames[12].flags = 0x80;
         o.frames[12].picture = fx::nal_units({9, 7, 8, 6, 5});
       },
       15, 20, 12, 21, nullptr},
      {"4-byte start codes",
       [](fx::CameraOptions& o) {
         o.frame_count = 24;
         o.frames = long_gop(24, {0});
         o.frames[12].flags = 0x80;
         o.frames[12].picture = fx::nal_units({9, 5}, true);
       },
       15, 20, 12, 21, nullptr},
      {"MPEG-2 pictures",
       [](fx::CameraOptions& o) {
         o.frame_count = 24;
         o.frames = long_gop(24, {0, 12});
         // The length is given because the bytes start with zeros, where a plain C string would
         // end.
         for (auto& f : o.frames) f.picture = std::string("\x00\x00\x01\xB3\x14\x00\xF0\x00\x00\x01\x01\x12", 12);
       },
       15, 20, 0, 0, "No clean start (IDR picture) before the In point."},
      {"HEVC pictures",
       [](fx::CameraOptions& o) {
         o.frame_count = 24;
         o.frames = long_gop(24, {0, 12});
         for (auto& f : o.frames) {
           f.picture = std::string("\0\0\1\x40\x01\0\0\1\x42\x01\0\0\1\x44\x01\0\0\1\x26\x01\0\0\1\x02\x01", 25);
         }
       },
       15, 20, 0, 0, "This Long GOP format can't be cut exactly yet (only H.264 is supported)."},
      {"random-access frame without a picture element",
       [](fx::CameraOptions& o) {
         o.frame_count = 24;
         o.frames = long_gop(24, {0, 12});
         o.frames[12].package = fx::fill_item(64);
       },
       15, 20, 0, 0, "This Long GOP format can't be cut exactly yet (only H.264 is supported)."},
      {"a frame shown in the part is stored past the clip's end",
       [](fx::CameraOptions& o) {
         o.frame_count = 24;
         o.frames = long_gop(24, {0, 12});
         // 23 + 1 = 24, but the last stored frame is 23.
         o.frames[23].temporal_offset = 1;
       },
       15, 24, 0, 0, "The part's frames can't be matched to the stored frames."},
      {"the IDR frame's picture is stored before it",
       [](fx::CameraOptions& o) {
         o.frame_count = 24;
         o.frames = long_gop(24, {0, 12});
         // The part would start at 12, but the picture shown there is now stored at 11, outside
         // it.
         o.frames[12].temporal_offset = -1;
       },
       15, 20, 0, 0, "The part's frames can't be matched to the stored frames."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    fx::CameraOptions o;
    o.sound = false;
    c.set(o);
    fx::write_camera(o, dir / "clip.mxf");
    auto got = mxf::clean_range((dir / "clip.mxf").string(), c.first, c.end);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->first, c.want_start);
    EXPECT_EQ(got->second, c.want_end);
  }
}

TEST(MxfCleanRange, FailuresOfTheFile) {
  support::TempDir dir;
  auto missing = mxf::clean_range((dir / "absent.mxf").string(), 0, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  fx::CameraOptions o;
  o.rip_entries = 3;
  fx::write_camera(o, dir / "three.mxf");
  auto layout = mxf::clean_range((dir / "three.mxf").string(), 0, 1);
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error(), "Unsupported MXF layout (more than one body partition)");
}

// The end extension is linear: a 100,000-frame index answers at once.
TEST(MxfCleanRange, LongIndexExtendsInOnePass) {
  // An entry's first byte is its signed temporal offset. The loop pairs 1 with 2 up to 99997 with
  // 99998 and leaves both ends at 0, so an end of 99998 takes in frame 99997, stored at 99998, and
  // becomes 99999.
  std::vector<std::string> entries(100000, std::string(11, '\0'));
  for (std::size_t i = 1; i + 1 < entries.size(); i += 2) {
    entries[i][0] = 1;
    entries[i + 1][0] = static_cast<char>(-1);
  }
  EXPECT_EQ(mxf::extend_end(entries, 0, 2), 3u);
  EXPECT_EQ(mxf::extend_end(entries, 0, 99998), 99999u);
  // The last frame now points at 100000, one past the index, so no end can take it in.
  entries.back()[0] = 1;
  EXPECT_EQ(mxf::extend_end(entries, 0, 100000), std::nullopt);
}

}  // namespace
