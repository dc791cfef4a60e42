/*
 * Cuts synthetic camera clips with mxf::cut and checks the part that comes out. A fixture writer
 * makes the clip from options, and the local cut() takes frames from first up to but not including
 * end. The part is then judged in two ways: by outside readers at several frame rates and segment
 * sizes, and byte by byte against its source for one cut. The second way needs repeatable
 * identifiers, so the wrapper gives every cut a new counting source. The small big-endian readers
 * work on the raw bytes, apart from the parser.
 */
#include "base/files.h"
#include "mxf/cut.h"
#include "mxf/layout.h"

#include "fixtures/mxf_camera.h"
#include "part_checks.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using Knob = std::function<void(fx::CameraOptions&)>;

// New identifiers counted up from 0xA0, so whole outputs can be compared.
mxf::RandomSource counting_random() {
  // The counter sits behind a shared pointer because the returned function may be copied: copies
  // go on counting together, where a counter held by value would restart in each copy. The first
  // call gives a block of 0xA0 bytes, the second one of 0xA1.
  auto next = std::make_shared<std::uint8_t>(0xA0);
  return [next] {
    mxf::RandomBytes b;
    b.fill((*next)++);
    return b;
  };
}

Result<std::uint64_t> cut(const fs::path& src, const fs::path& dst, std::uint64_t first, std::uint64_t end,
                          const mxf::Progress& progress = nullptr, const mxf::CancelQuery& cancel = nullptr) {
  // A new source per call, so two cuts of the same range receive the same identifiers.
  return mxf::cut(src.string(), dst.string(), first, end, progress, cancel, counting_random());
}

std::string be64(std::uint64_t v) {
  std::string b;
  fx::put_u64(b, v);
  return b;
}

// Values of every local item with this tag and an 8-byte value.
std::vector<std::uint64_t> u64_items(const std::string& bytes, std::uint16_t tag, std::uint64_t limit) {
  // Tag and length are matched as plain bytes without walking the sets, so a chance match inside
  // some other value would be listed too. The limit bounds where a match starts; callers pass the
  // end of the header metadata.
  std::string marker;
  fx::put_u16(marker, tag);
  fx::put_u16(marker, 8);
  std::vector<std::uint64_t> out;
  for (auto at = bytes.find(marker); at != std::string::npos && at < limit; at = bytes.find(marker, at + 1)) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + 4 + i]);
    out.push_back(v);
  }
  return out;
}

std::uint64_t u64_at(const std::string& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

mxf::Layout layout_of(const fs::path& path) {
  auto file = files::open_for_reading(path.string());
  auto layout = mxf::parse_layout(file->fd);
  EXPECT_TRUE(layout) << layout.error();
  return layout ? std::move(*layout) : mxf::Layout{};
}

struct ReaderCase {
  // Becomes the end of the test's name, where gtest accepts only letters, digits and underscores.
  const char* name;
  Knob set;
  std::uint64_t first, end;
};

// Each case runs five outside programs: one test each keeps them short.
class MxfCutReaders : public testing::TestWithParam<ReaderCase> {};

TEST_P(MxfCutReaders, PartPassesOutsideReaders) {
  const auto& c = GetParam();
  support::TempDir dir;
  fx::CameraOptions o;
  c.set(o);
  fx::write_camera(o, dir / "clip.mxf");
  auto n = cut(dir / "clip.mxf", dir / "part.mxf", c.first, c.end);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, c.end - c.first);
  // Timecode counts whole frames per second, so the rate is rounded to the nearest: 30000/1001
  // gives (30000 + 500) / 1001 = 30, and 25/1 stays 25.
  const std::uint32_t rate = (o.rate_num + o.rate_den / 2) / o.rate_den;
  part_checks::expect_part_matches(dir / "clip.mxf", dir / "part.mxf", c.first, c.end, o.sound,
                                   part_checks::timecode_label(o.start_timecode + c.first, rate, o.drop_frame));
}

INSTANTIATE_TEST_SUITE_P(
    Synthetic, MxfCutReaders,
    testing::Values(ReaderCase{"picture_and_sound_25", [](fx::CameraOptions&) {}, 2, 7},
                    ReaderCase{"segments_of_4_at_50",
                               [](fx::CameraOptions& o) {
                                 o.rate_num = 50;
                                 o.frame_count = 14;
                                 // 14 frames make segments of 4, 4, 4 and 2. The part starts at
                                 // frame 5, the second entry of the second segment, and runs to
                                 // the clip's last frame.
                                 o.entries_per_segment = 4;
                                 o.start_timecode = 10ull * 3600 * 50 + 7;
                               },
                               5, 14},
                    ReaderCase{"drop_frame_29_97_picture_only",
                               [](fx::CameraOptions& o) {
                                 o.rate_num = 30000;
                                 o.rate_den = 1001;
                                 o.drop_frame = true;
                                 o.sound = false;
                                 o.frame_count = 12;
                                 // The part starts at count 1795 + 3 = 1798, labelled 00:00:59;28,
                                 // so its third frame crosses the minute where drop-frame counting
                                 // skips labels 00 and 01.
                                 o.start_timecode = 1795;
                               },
                               3, 12}),
    [](const testing::TestParamInfo<ReaderCase>& i) { return std::string(i.param.name); });

TEST(MxfCut, RewritesWhatDescribesThePart) {
  support::TempDir dir;
  fx::CameraOptions o;
  const auto clip = fx::write_camera(o, dir / "clip.mxf");
  const std::uint64_t first = 3, end = 8, n = 5;
  // Below 0, so a first report of 0 still counts as a rise.
  double last_progress = -1;
  auto got = cut(dir / "clip.mxf", dir / "part.mxf", first, end, [&](double f) {
    EXPECT_GT(f, last_progress);
    last_progress = f;
  });
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(last_progress, 1.0);
  const auto src = support::read_file(dir / "clip.mxf");
  const auto part = support::read_file(dir / "part.mxf");
  const auto l = layout_of(dir / "part.mxf");

  // Same arrangement up to the frames; only the part's frames follow.
  EXPECT_EQ(l.metadata_start, clip.metadata_start);
  EXPECT_EQ(l.index_start, clip.index_start);
  EXPECT_EQ(l.essence_start, clip.essence_start);
  ASSERT_EQ(l.entries.size(), n);
  // Frame offsets are positions in the file, so their difference is the byte length of frames 3 to
  // 7.
  const std::uint64_t essence = clip.frame_offsets[end] - clip.frame_offsets[first];
  EXPECT_EQ(part.substr(l.essence_start, essence), src.substr(clip.frame_offsets[first], essence));
  for (std::uint64_t i = 0; i < n; ++i) {
    EXPECT_EQ(mxf::stream_offset(l.entries[i]), clip.frame_offsets[first + i] - clip.frame_offsets[first]);
  }
  EXPECT_EQ(l.footer_offset % clip.kag, 0u);
  // Partition offsets: header's FooterPartition, footer's ThisPartition and
  // FooterPartition, the RIP's footer entry (its header entry stays 0).
  EXPECT_EQ(u64_at(part, 20 + 24), l.footer_offset);
  EXPECT_EQ(u64_at(part, l.footer_offset + 20 + 8), l.footer_offset);
  EXPECT_EQ(u64_at(part, l.footer_offset + 20 + 24), l.footer_offset);
  const std::string rip = part.substr(l.rip_offset);
  // The literals contain zero bytes, so their lengths are given; without them each string would
  // come out empty.
  EXPECT_EQ(rip.substr(20), std::string("\0\0\0\1", 4) + be64(0) + std::string("\0\0\0\0", 4) + be64(l.footer_offset) +
                                rip.substr(rip.size() - 4));

  // Durations equal to the clip's length become the part's; the start
  // timecode moves by the first frame.
  const auto md_end = static_cast<std::uint64_t>(clip.index_start);
  for (std::uint16_t tag : {std::uint16_t{0x0202}, std::uint16_t{0x3002}}) {
    SCOPED_TRACE(tag);
    const auto before = u64_items(src, tag, md_end);
    const auto after = u64_items(part, tag, md_end);
    // Without this the loop below could pass by comparing nothing.
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i] == 10 ? n : before[i]);
  }
  for (auto tc : u64_items(part, 0x1501, md_end)) EXPECT_EQ(tc, clip.start_timecode + first);

  // Package UIDs in the header metadata: material number renewed in set
  // order (material package first), label kept, old bytes gone.
  const auto md = part.substr(0, clip.index_start);
  EXPECT_EQ(md.find(clip.material_package_uid), std::string::npos);
  EXPECT_EQ(md.find(clip.source_package_uid), std::string::npos);
  EXPECT_NE(md.find(clip.material_package_uid.substr(0, 16) + std::string(16, '\xA0')), std::string::npos);
  EXPECT_NE(md.find(clip.source_package_uid.substr(0, 16) + std::string(16, '\xA1')), std::string::npos);
  // The camera XML describes the part.
  const auto xml_at = part.find("<?xml");
  ASSERT_NE(xml_at, std::string::npos);
  const auto xml = part.substr(xml_at, part.find("</NonRealTimeMeta>") - xml_at);
  EXPECT_NE(xml.find("<Duration value=\"5\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<LtcChange frameCount=\"0\" value=\"" + fx::sony_ltc(clip.start_timecode + first, 25, false, false) +
                     "\" status=\"increment\"/>"),
            std::string::npos);
  // The last frame is number n - 1 = 4 in the part, and its label is the start timecode plus 7.
  EXPECT_NE(xml.find("<LtcChange frameCount=\"4\" value=\"" + fx::sony_ltc(clip.start_timecode + end - 1, 25, false, false) +
                     "\" status=\"end\"/>"),
            std::string::npos);
  EXPECT_EQ(xml.find(clip.material_umid_hex), std::string::npos);
  EXPECT_EQ(xml.find(clip.source_umid_hex), std::string::npos);
  // 32 hex digits spell the first 16 bytes, the half of the identifier that is kept.
  EXPECT_NE(xml.find("umidRef=\"" + clip.material_umid_hex.substr(0, 32)), std::string::npos);
  EXPECT_NE(xml.find("<KeyFrame frameCount=\"0\"/>"), std::string::npos);

  // The same cut with the same identifiers gives the same bytes.
  ASSERT_TRUE(cut(dir / "clip.mxf", dir / "again.mxf", first, end));
  EXPECT_EQ(support::read_file(dir / "again.mxf"), part);
}

}  // namespace
