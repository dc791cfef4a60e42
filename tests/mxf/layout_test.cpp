/*
 * Checks how mxf::parse_layout describes a camera clip, and which files mxf::supported and
 * mxf::has_index_table accept, refuse or can't answer for. The fixture writer returns the offsets
 * of what it wrote, and the parsed layout is compared with those. Unfit clips are made in two
 * ways: by an option set before the clip is written, or by editing the finished bytes at the
 * offsets the writer returned. Refusal texts are compared word for word, so changing a message in
 * the parser means changing it here.
 */
#include "base/files.h"
#include "mxf/cut.h"
#include "mxf/layout.h"

#include "fixtures/mxf_camera.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

using Knob = std::function<void(fx::CameraOptions&)>;

mxf::Layout layout_of(const std::filesystem::path& path) {
  auto file = files::open_for_reading(path.string());
  EXPECT_TRUE(file) << file.error();
  auto layout = mxf::parse_layout(file->fd);
  EXPECT_TRUE(layout) << layout.error();
  // An empty layout after a failure lets the calling test go on to its own check of the entry
  // count, which stops it before an entry is used.
  return layout ? std::move(*layout) : mxf::Layout{};
}

TEST(MxfLayout, DescribesTheCameraLayout) {
  struct Case {
    const char* name;
    Knob set;
    // What the parser should report, which can differ from the options: KAG 0 is reported as 1,
    // and a missing or 12-byte edit rate as 0/1.
    std::uint64_t max_per_segment;
    std::uint32_t rate_num, rate_den;
    std::uint64_t kag;
  };
  const Case cases[] = {
      {"default", [](fx::CameraOptions&) {}, 10, 25, 1, 512},
      {"open incomplete header pack", [](fx::CameraOptions& o) { o.header_status = 0x01; }, 10, 25, 1, 512},
      {"fill before the primer", [](fx::CameraOptions& o) { o.fill_before_primer = 300; }, 10, 25, 1, 512},
      {"KAG 0 counts as 1", [](fx::CameraOptions& o) { o.kag = 0; }, 10, 25, 1, 1},
      {"KAG 1: last frame ends at the footer", [](fx::CameraOptions& o) { o.kag = 1; }, 10, 25, 1, 1},
      {"segments of 100 and 50",
       [](fx::CameraOptions& o) {
         // 150 frames in segments of 100 give 100 and then 50 entries; the larger count is
         // reported, not the last.
         o.frame_count = 150;
         o.entries_per_segment = 100;
       },
       100, 25, 1, 512},
      {"no IndexEditRate", [](fx::CameraOptions& o) { o.edit_rate_item = fx::EditRateItem::absent; }, 10, 0, 1, 512},
      {"12-byte IndexEditRate passed over", [](fx::CameraOptions& o) { o.edit_rate_item = fx::EditRateItem::twelve_bytes; },
       10, 0, 1, 512},
      {"29.97", [](fx::CameraOptions& o) {
         o.rate_num = 30000;
         o.rate_den = 1001;
       },
       10, 30000, 1001, 512},
      {"no slice offsets, no trailing index fill",
       [](fx::CameraOptions& o) {
         o.slice_offsets = false;
         o.index_slack = 0;
       },
       10, 25, 1, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    fx::CameraOptions o;
    c.set(o);
    const auto clip = fx::write_camera(o, dir / "clip.mxf");
    const auto l = layout_of(dir / "clip.mxf");
    ASSERT_EQ(l.entries.size(), o.frame_count);
    // The head holds the bytes before the metadata, so its size equals that offset.
    EXPECT_EQ(l.head.size(), clip.metadata_start);
    EXPECT_EQ(l.metadata_start, clip.metadata_start);
    EXPECT_EQ(l.index_start, clip.index_start);
    EXPECT_EQ(l.index_end, clip.index_end);
    EXPECT_EQ(l.essence_start, clip.essence_start);
    EXPECT_EQ(l.essence_end, clip.essence_end);
    EXPECT_EQ(l.footer_offset, clip.footer_offset);
    EXPECT_EQ(l.footer_partition.offset, clip.footer_offset);
    EXPECT_EQ(l.rip_offset, clip.rip_offset);
    EXPECT_EQ(l.file_size, clip.file_size);
    EXPECT_EQ(l.kag, c.kag);
    // Two one-byte offsets, one byte of flags and an 8-byte stream offset make 11; the slice
    // offset adds 4.
    EXPECT_EQ(l.entry_length, o.slice_offsets ? 15u : 11u);
    EXPECT_EQ(l.max_entries_per_segment, c.max_per_segment);
    EXPECT_EQ(l.edit_rate_num, c.rate_num);
    EXPECT_EQ(l.edit_rate_den, c.rate_den);
    // The template is the segment that opens the index area, also when another follows it.
    EXPECT_EQ(l.index_template.klv.offset, clip.index_start);
    for (std::size_t i = 0; i < l.entries.size(); ++i) {
      // Entry offsets count from the start of the frames, the writer's from the start of the file.
      ASSERT_EQ(l.essence_start + mxf::stream_offset(l.entries[i]), clip.frame_offsets[i]) << i;
    }
    // Opens the clip again by its path; on success the result is the frame count.
    EXPECT_EQ(*mxf::supported((dir / "clip.mxf").string()), o.frame_count);
  }
}

// Stream offsets above 32 bits: a sparse clip whose second and third
// frames are 3 GiB each; a part of the last frame lowers its offset to 0.
TEST(MxfLayout, ClipPastFourGiB) {
  support::TempDir dir;
  fx::CameraOptions o;
  o.frame_count = 4;
  o.frames.resize(3);
  // Shifted as a 64-bit value, since 3 << 30 doesn't fit a 32-bit int. One hole of 3,221,225,472
  // bytes stays under 4 GiB, so it takes both to push the last frame's offset past 32 bits.
  o.frames[1].hole_bytes = 3ull << 30;
  o.frames[2].hole_bytes = 3ull << 30;
  const auto clip = fx::write_camera(o, dir / "big.mxf");
  const auto l = layout_of(dir / "big.mxf");
  ASSERT_EQ(l.entries.size(), 4u);
  EXPECT_GT(mxf::stream_offset(l.entries[3]), 0xFFFFFFFFull);
  EXPECT_EQ(l.essence_start + mxf::stream_offset(l.entries[3]), clip.frame_offsets[3]);
  EXPECT_EQ(l.essence_end, clip.essence_end);
  EXPECT_EQ(l.footer_offset, clip.footer_offset);

  // Takes the last frame alone, so the holes in front of it stay out of the part.
  auto n = mxf::cut((dir / "big.mxf").string(), (dir / "part.mxf").string(), 3, 4, nullptr, nullptr);
  ASSERT_TRUE(n) << n.error();
  const auto part = layout_of(dir / "part.mxf");
  ASSERT_EQ(part.entries.size(), 1u);
  EXPECT_EQ(mxf::stream_offset(part.entries[0]), 0u);
  EXPECT_EQ(part.essence_end - part.essence_start, clip.essence_end - clip.frame_offsets[3]);
}

// Overwrites one byte of a written clip.
using Damage = std::function<void(std::string& bytes, const fx::CameraClip& clip)>;

TEST(MxfLayout, Refusals) {
  struct Case {
    const char* name;
    Knob set;
    Damage damage;
    // A function of the clip, because some messages name an offset known only once the clip is
    // written.
    std::function<std::string(const fx::CameraClip&)> want;
  };
  auto text = [](const char* t) { return [t](const fx::CameraClip&) { return std::string(t); }; };
  const Knob none = [](fx::CameraOptions&) {};
  const Damage intact = [](std::string&, const fx::CameraClip&) {};
  // Offset 13 from a pack's start is the key byte that tells the kinds of pack apart, and offset
  // 16 is the first length byte. The RIP case sets the top byte of the length kept in the file's
  // last four bytes: 0x7F000000 is 2,130,706,432, more than the file holds, so the RIP would start
  // before byte 0.
  const Case cases[] = {
      {"fewer than 17 bytes", none, [](std::string& b, const fx::CameraClip&) { b.resize(16); },
       text("Unexpected end of file")},
      {"not a header partition pack", none, [](std::string& b, const fx::CameraClip&) { b[13] = 0x03; },
       text("Not an MXF file with a header partition")},
      {"no MXF key at 0", none, [](std::string& b, const fx::CameraClip&) { b[0] = 0x07; }, text("No MXF key at byte 0")},
      {"BodyOffset not 0", [](fx::CameraOptions& o) { o.body_offset = 1; }, intact,
       text("Unsupported MXF layout (frames are not in the header partition)")},
      {"BodySID 0", [](fx::CameraOptions& o) { o.header_body_sid = 0; }, intact,
       text("Unsupported MXF layout (frames are not in the header partition)")},
      {"IndexByteCount 0", [](fx::CameraOptions& o) { o.header_index_byte_count_zero = true; }, intact,
       text("Unsupported MXF layout (frames are not in the header partition)")},
      {"FooterPartition 0", [](fx::CameraOptions& o) { o.footer_offset_zero = true; }, intact,
       text("Unsupported MXF layout (frames are not in the header partition)")},
      {"RIP with one entry", [](fx::CameraOptions& o) { o.rip_entries = 1; }, intact,
       text("Unsupported MXF layout (more than one body partition)")},
      {"RIP with three entries", [](fx::CameraOptions& o) { o.rip_entries = 3; }, intact,
       text("Unsupported MXF layout (more than one body partition)")},
      {"RIP length past the file's start", none,
       [](std::string& b, const fx::CameraClip&) { b[b.size() - 4] = 0x7F; }, text("Invalid argument")},
      {"no footer pack at FooterPartition", none,
       [](std::string& b, const fx::CameraClip& c) { b[c.footer_offset + 13] = 0x03; },
       text("Footer partition not found")},
      {"metadata in the footer", [](fx::CameraOptions& o) { o.footer_header_byte_count = 100; }, intact,
       text("Unsupported MXF layout (metadata or index in the footer)")},
      {"index in the footer", [](fx::CameraOptions& o) { o.footer_index_byte_count = 100; }, intact,
       text("Unsupported MXF layout (metadata or index in the footer)")},
      {"no primer pack", none, [](std::string& b, const fx::CameraClip& c) { b[c.metadata_start + 13] = 0x06; },
       text("Primer pack not found")},
      {"primer length 0x80", none, [](std::string& b, const fx::CameraClip& c) { b[c.metadata_start + 16] = '\x80'; },
       [](const fx::CameraClip& c) { return "Bad length at byte " + std::to_string(c.metadata_start); }},
      {"primer length 0x89", none, [](std::string& b, const fx::CameraClip& c) { b[c.metadata_start + 16] = '\x89'; },
       [](const fx::CameraClip& c) { return "Bad length at byte " + std::to_string(c.metadata_start); }},
      {"constant-size index", [](fx::CameraOptions& o) { o.edit_unit_byte_count = 4096; }, intact,
       text("Constant-size index; not a camera layout")},
      {"segments out of order",
       [](fx::CameraOptions& o) {
         // It takes two segments to be out of order. Reversed, the first one read starts at 100
         // while no entries have been gathered yet.
         o.frame_count = 150;
         o.entries_per_segment = 100;
         o.segments_reversed = true;
       },
       intact, text("Index segments out of order")},
      {"IndexStartPosition after the array",
       [](fx::CameraOptions& o) {
         o.frame_count = 150;
         o.entries_per_segment = 100;
         // A start position that follows its array counts as 0, so the second segment seems to
         // restart at 0 when 100 entries are already there.
         o.start_position_after_array = true;
       },
       intact, text("Index segments out of order")},
      {"other data in the index area", [](fx::CameraOptions& o) { o.index_junk = true; }, intact,
       text("Unexpected data in the index area")},
      {"only fill in the index area", none,
       [](std::string& b, const fx::CameraClip& c) {
         // The explicit 16 keeps the three closing zero bytes; without it the string would end
         // before the first of them.
         const std::string fill_key("\x06\x0E\x2B\x34\x01\x01\x01\x02\x03\x01\x02\x10\x01\x00\x00\x00", 16);
         // Only the key changes. The length behind it stays, so the former segment is passed over
         // as fill of the same size.
         b.replace(c.index_start, 16, fill_key);
       },
       text("No frame index found")},
      {"no frames", [](fx::CameraOptions& o) { o.frame_count = 0; }, intact, text("Empty frame index")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    fx::CameraOptions o;
    c.set(o);
    const auto clip = fx::write_camera(o, dir / "written.mxf");
    auto bytes = support::read_file(dir / "written.mxf");
    c.damage(bytes, clip);
    support::write_file(dir / "clip.mxf", bytes);
    auto got = mxf::supported((dir / "clip.mxf").string());
    ASSERT_FALSE(got) << "frames: " << *got;
    EXPECT_EQ(got.error(), c.want(clip));
  }
}

TEST(MxfLayout, SupportedOnAMissingFile) {
  support::TempDir dir;
  auto got = mxf::supported((dir / "absent.mxf").string());
  ASSERT_FALSE(got);
  // The system's own text for an absent file, with no prefix added.
  EXPECT_EQ(got.error(), "No such file or directory");
}

// ffmpeg's own MXF and the shared real files are not in the camera layout.
TEST(MxfLayout, OtherArrangementsAreRefused) {
  struct Case {
    const char* file;
    const char* want;
  };
  const Case cases[] = {
      {"freeMXF-mxf1.mxf", "Unsupported MXF layout (frames are not in the header partition)"},
      {"d10_qt_klv_sample.mxf", "Unsupported MXF layout (frames are not in the header partition)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto path = support::shared_media(c.file);
    // Ends the whole test, not just this case: files listed after a missing one aren't tried.
    if (!path) GTEST_SKIP() << "../shared/media is absent";
    auto got = mxf::supported(path->string());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
  }
}

// An index table in any partition, followed from the footer back: a
// camera clip has one in its header, ffmpeg writes one in its body or
// footer; a file without one is known by its partitions, and one whose
// partitions can't be followed is no answer.
TEST(MxfLayout, HasIndexTable) {
  support::TempDir dir;
  fx::CameraOptions o;
  o.frame_count = 10;
  fx::write_camera(o, dir / "camera.mxf");
  // A real ffmpeg run, 2 seconds at 25 frames per second. The cases below read its clip, so a
  // failure here ends the test.
  ASSERT_TRUE(support::make_clip({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "mpeg2video",
                                  (dir / "ffmpeg.mxf").string()}));
  const auto whole = support::read_file(dir / "ffmpeg.mxf");
  // The footer lies at the end of the file, so the first half keeps the header but has no footer
  // to start from.
  support::write_file(dir / "cut_off.mxf", whole.substr(0, whole.size() / 2));
  // Longer than the 17 bytes that a key and a length need, so it's the missing MXF key that
  // decides and not the size.
  support::write_file(dir / "text.mxf", "not an MXF file at all, but long enough to hold a key");
  struct Case {
    const char* name;
    std::string file;
    std::optional<bool> want;  // nothing: no answer
  };
  const Case cases[] = {
      {"camera layout", "camera.mxf", true},
      {"ffmpeg's OP1a", "ffmpeg.mxf", true},
      {"cut off before its footer", "cut_off.mxf", std::nullopt},
      {"not MXF", "text.mxf", std::nullopt},
      {"missing", "missing.mxf", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = mxf::has_index_table((dir / c.file).string());
    // Whether there is an answer is compared before the answer itself, since no answer isn't the
    // same as false.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? "" : got.error());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
  }
  // The one place that expects a plain false: the partitions can be followed and none has an index
  // table. It's left out where the shared file is absent, after the cases above have run.
  if (auto real = support::shared_media("freeMXF-mxf1.mxf")) {
    auto got = mxf::has_index_table(real->string());
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(*got);
  }
}

}  // namespace
