// Camera clips with real H.264 and PCM, checked by readers that are not
// ours: every picture decodes to the same frames as the source it was made
// from, ffmpeg orders them by our rebuilt index, and MediaInfo and GStreamer
// accept the file.
#include "fixtures/mxf_real.h"
#include "readers.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <ostream>

namespace {

namespace fc = fixture_check;

struct RealCase {
  const char* name;
  fx::RealOptions options;
  const char* first_timecode;  // as MediaInfo writes it
};

const RealCase real_cases[] = {
    {"LongGop25WithSound", fx::real_options(72, 25, 1, true, false, 48, "10:00:00:00", 320, 180), "10:00:00:00"},
    {"LongGop50WithSound", fx::real_options(96, 50, 1, true, false, 48, "01:02:03:04", 320, 180), "01:02:03:04"},
    {"AllIntra25WithSound", fx::real_options(40, 25, 1, true, true, 48, "00:00:10:00", 320, 180), "00:00:10:00"},
    // Past frame 1020, where a drop-frame count and an exact-rate count part.
    {"LongGop2997DropFramePictureOnly", fx::real_options(1050, 30000, 1001, false, false, 48, "00:59:59;00", 64, 36),
     "00:59:59;00"},
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

// Display position of each stored frame.
std::vector<std::size_t> display_order(const std::vector<std::int64_t>& times) {
  std::vector<std::size_t> by_time(times.size());
  std::iota(by_time.begin(), by_time.end(), 0);
  std::stable_sort(by_time.begin(), by_time.end(), [&](auto a, auto b) { return times[a] < times[b]; });
  std::vector<std::size_t> shown(times.size());
  for (std::size_t d = 0; d < by_time.size(); ++d) shown[by_time[d]] = d;
  return shown;
}

class RealCameraFixture : public testing::TestWithParam<RealCase> {};

TEST_P(RealCameraFixture, OutsideReadersAgreeWithTheSource) {
  const auto& c = GetParam();
  if (!fc::have(fc::mediainfo_path) || !fc::have(fc::gst_launch_path)) GTEST_SKIP() << "mediainfo or gst-launch-1.0 missing";
  support::TempDir dir;
  auto path = dir / "clip.mxf";
  auto real = fx::write_real_camera(c.options, dir.path, path);
  const auto& clip = real.clip;
  const std::uint64_t n = c.options.frame_count;
  ASSERT_EQ(clip.frame_offsets.size(), n);

  auto probe = fc::ffprobe_errors(path);
  EXPECT_EQ(probe.rc, 0);
  EXPECT_EQ(probe.err, "");

  auto source_frames = fc::framemd5(real.source, "v");
  EXPECT_EQ(std::count(source_frames.begin(), source_frames.end(), '\n'), static_cast<std::ptrdiff_t>(n));
  EXPECT_EQ(fc::framemd5(path, "v"), source_frames);
  if (c.options.sound) {
    EXPECT_EQ(fc::stream_md5(path, "a"), fc::stream_md5(real.source, "a"));
  }
  // ffmpeg takes the presentation order from our TemporalOffsets.
  EXPECT_EQ(display_order(fx::video_packet_times(path)), display_order(real.source_times));

  auto info = fc::mediainfo_full(path);
  ASSERT_EQ(info.rc, 0);
  EXPECT_EQ(fc::mediainfo_field(info.out, "General", "Format settings"), "Closed / Complete");
  EXPECT_EQ(fc::mediainfo_field(info.out, "General", "IsTruncated"), std::nullopt);
  EXPECT_EQ(fc::mediainfo_field(info.out, "Video", "Frame count"), std::to_string(n));
  EXPECT_EQ(fc::mediainfo_field(info.out, "Other #1", "Format"), "MXF TC");
  EXPECT_EQ(fc::mediainfo_field(info.out, "Other #1", "Time code of first frame"), c.first_timecode);
  // The header timecode and the first system item say the same.
  bool drop = std::string(c.first_timecode).find(';') != std::string::npos;
  EXPECT_EQ(clip.frame_timecodes[0], fx::smpte_timecode(clip.start_timecode, clip.rounded_timecode_base, drop));

  if (c.options.all_intra) {
    EXPECT_EQ(std::count(real.idr.begin(), real.idr.end(), true), static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(std::count(real.temporal_offsets.begin(), real.temporal_offsets.end(), 0), static_cast<std::ptrdiff_t>(n));
  }

  for (const char* caps : {"video/x-h264", "audio/x-raw"}) {
    if (!c.options.sound && std::string(caps) == "audio/x-raw") continue;
    auto gst = fc::gst_demux(path, caps);
    EXPECT_EQ(gst.rc, 0) << gst.err;
    EXPECT_EQ(gst.err, "");
    EXPECT_EQ(gst.buffers, static_cast<long>(n)) << caps;
  }
}

// The rebuilt index: Flags 0x80 on exactly the I frames (IDR or not), the
// open-GOP I frames are not IDR, and the forced IDR is at 48.
TEST(RealCameraIndex, FlagsAndReordering) {
  support::TempDir dir;
  auto path = dir / "clip.mxf";
  auto real = fx::write_real_camera(real_cases[0].options, dir.path, path);
  auto file = support::read_file(path);
  auto segment = fx::items_between(file, real.clip.index_start, real.clip.index_end).at(0);
  auto entries = fc::local_set(fc::value_of(file, segment)).at(0x3F0A);
  const std::uint64_t n = real.clip.frame_offsets.size();
  ASSERT_EQ(fc::be(entries, 0, 4), n);
  const std::uint64_t size = fc::be(entries, 4, 4);
  std::vector<std::size_t> stored_of_shown;
  for (std::uint64_t k = 0; k < n; ++k) {
    auto entry = entries.substr(8 + size * k, size);
    auto flags = static_cast<unsigned char>(entry[2]);
    EXPECT_EQ(flags == 0x80, real.frame_types[k] == 'I') << "entry " << k;
    stored_of_shown.push_back(k + static_cast<std::int8_t>(entry[0]));
    EXPECT_LE(static_cast<std::int8_t>(entry[1]), 0);
  }
  std::vector<std::size_t> sorted = stored_of_shown;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::size_t> all(n);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(sorted, all);  // every stored frame is shown once
  EXPECT_NE(stored_of_shown, all);  // and B frames are reordered

  std::vector<std::size_t> idr, open_i;
  for (std::size_t k = 0; k < n; ++k) {
    if (real.frame_types[k] != 'I') continue;
    (real.idr[k] ? idr : open_i).push_back(k);
  }
  EXPECT_EQ(idr, (std::vector<std::size_t>{0, 48}));
  EXPECT_GE(open_i.size(), 3u);
  // An open-GOP I frame has B frames shown before it but stored after it.
  std::size_t i = open_i[0];
  auto shown_at = static_cast<std::size_t>(std::find(stored_of_shown.begin(), stored_of_shown.end(), i) - stored_of_shown.begin());
  bool leading = false;
  for (std::size_t d = 0; d < shown_at; ++d) leading = leading || stored_of_shown[d] > i;
  EXPECT_TRUE(leading);
}

INSTANTIATE_TEST_SUITE_P(Cases, RealCameraFixture, testing::ValuesIn(real_cases),
                         [](const testing::TestParamInfo<RealCase>& info) { return std::string(info.param.name); });

TEST(RealCameraFixture, FirstSliceType) {
  bool idr = false;
  EXPECT_EQ(fx::first_slice_type(fx::h264_idr_picture(), &idr), 'I');
  EXPECT_TRUE(idr);
  EXPECT_EQ(fx::first_slice_type(fx::h264_p_picture(), &idr), 'P');
  EXPECT_FALSE(idr);
  EXPECT_EQ(fx::first_slice_type(fx::nal_units({9, 7, 8}), &idr), 0);
}

}  // namespace
