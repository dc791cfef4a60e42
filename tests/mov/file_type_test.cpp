// A part that ffmpeg's QuickTime writer wrote under its source's brand
// gets the source's whole file type box: where the new box is no longer
// than the writer's (with its padding) it takes its place; where it is
// longer, the first chunks of media data move to the end of the media box,
// every sample keeping its bytes. Checked by ffprobe's hashes of every
// packet, the decoded frames and GStreamer's demuxer.
#include "mov/camera_boxes.h"

#include "fixtures/mov_boxes.h"
#include "fixtures/mov_tree.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

using support::fs::path;
using support::TempDir;

// Every packet of a file: stream, time, size and a hash of its bytes, in
// order of stream and time (the reader hands them in the order they lie).
std::vector<std::string> packet_hashes(const path& file) {
  std::string out, err;
  EXPECT_EQ(support::run({support::ffprobe().string(), "-v", "error", "-show_data_hash", "MD5", "-show_entries",
                          "packet=stream_index,pts,duration,size,flags,data_hash", "-of", "csv", file.string()},
                         &out, &err),
            0)
      << err;
  std::vector<std::string> lines;
  std::istringstream rows(out);
  for (std::string line; std::getline(rows, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<support::DecodedFrame> frames(const path& file) {
  return support::decode_frames({"-i", file.string()}, {"0:v:0", "0:a:0"});
}

bool gstreamer_reads(const path& file) {
  if (!support::fs::exists("/usr/bin/gst-launch-1.0")) return true;
  std::string err;
  return support::run({"/usr/bin/gst-launch-1.0", "-q", "filesrc", "location=" + file.string(), "!", "qtdemux",
                       "name=d", "d.video_0", "!", "h264parse", "!", "avdec_h264", "!", "fakesink"},
                      nullptr, &err) == 0;
}

std::string head_of(const path& file, std::size_t n) { return support::read_file(file).substr(0, n); }

// The file's first bytes replaced: `head` must be as long as what it replaces.
void replace_head(const path& file, const std::string& head) {
  auto bytes = support::read_file(file);
  bytes.replace(0, head.size(), head);
  support::write_file(file, bytes);
}

struct Source {
  const char* name;
  // How the source's head is made from ffmpeg's QuickTime file of brand
  // "XAVC" (a 20-byte file type box, then 8 bytes of padding); nothing:
  // ffmpeg's MP4 file of brand "mp42" (a 32-byte file type box).
  std::string head;
};
void PrintTo(const Source& s, std::ostream* os) { *os << s.name; }

class SourceFileType : public ::testing::TestWithParam<Source> {};

TEST_P(SourceFileType, ThePartCarriesItAndEverySampleKeepsItsBytes) {
  TempDir dir;
  const auto source = dir / "C0001.MP4", part = dir / "part.MP4";
  const bool quicktime = !GetParam().head.empty();
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-f", "lavfi",
                                   "-i", "sine=sample_rate=48000:duration=3", "-c:v", "libx264", "-g", "12", "-bf",
                                   "2", "-timecode", "10:00:00:00"};
  const auto more = quicktime ? std::vector<std::string>{"-c:a", "pcm_s16be", "-f", "mov", "-brand", "XAVC"}
                              : std::vector<std::string>{"-c:a", "aac", "-brand", "mp42"};
  args.insert(args.end(), more.begin(), more.end());
  args.push_back(source.string());
  ASSERT_TRUE(support::make_clip(args));
  if (quicktime) replace_head(source, GetParam().head);
  const std::string brand = quicktime ? "XAVC" : "mp42";
  ASSERT_EQ(support::run({support::ffmpeg().string(), "-nostdin", "-v", "error", "-i", source.string(), "-map", "0",
                          "-c", "copy", "-f", "mov", "-brand", brand, part.string()}),
            0);
  const std::string file_type = fx::first_top_level_box(support::read_file(source), "ftyp");
  ASSERT_NE(file_type, "");
  const auto packets = packet_hashes(part);
  const auto decoded = frames(part);

  auto before = mov::camera_boxes_differences(source.string(), part.string(), std::nullopt, true);
  ASSERT_TRUE(before) << before.error();
  EXPECT_NE(std::find(before->begin(), before->end(), "file type"), before->end());
  auto changes = mov::restore_camera_boxes(source.string(), part.string(), std::nullopt, 0, {}, true);
  ASSERT_TRUE(changes) << changes.error();
  EXPECT_NE(std::find(changes->begin(), changes->end(), "file type"), changes->end());

  EXPECT_EQ(head_of(part, file_type.size()), file_type);
  auto after = mov::camera_boxes_differences(source.string(), part.string(), std::nullopt, true);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, mov::ChangeList{});
  EXPECT_EQ(packet_hashes(part), packets);
  EXPECT_EQ(frames(part), decoded);
  EXPECT_TRUE(gstreamer_reads(part));
  // Without the source's brand the part keeps the writer's file type box.
  auto unbranded = mov::camera_boxes_differences(source.string(), part.string(), std::nullopt, false);
  ASSERT_TRUE(unbranded) << unbranded.error();
  EXPECT_EQ(*unbranded, mov::ChangeList{});
}

std::string file_type(const std::string& brands) { return fx::box("ftyp", brands); }

INSTANTIATE_TEST_SUITE_P(
    Heads, SourceFileType,
    ::testing::Values(
        // The same length, another minor version.
        Source{"as_long", file_type(std::string("XAVC") + fx::u32(0x00010000) + "XAVC") + fx::box("wide", "")},
        // No compatible brand: the rest is padding.
        Source{"shorter", file_type(std::string("XAVC") + fx::u32(0x00010000)) + fx::box("free", std::string(4, '\0'))},
        // Two brands more: the writer's padding holds them.
        Source{"in_the_padding", file_type(std::string("XAVC") + fx::u32(0x00010000) + "XAVCmp42iso2")},
        // Longer than the writer's box and padding: chunks move.
        Source{"longer", ""}),
    [](const ::testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

// A part of over 4 GiB: its media box has a 64-bit size and no padding
// before it, so the longer head takes the first chunk's bytes; that chunk
// moves past 4 GiB, and its track's chunk offsets become 64-bit ones.
// (Pictures and sound, so that the media data is more than one chunk.)
// The media data is sparse, but for the packets at its start.
TEST(SourceFileType, APartOfOver4GiBMovesItsFirstChunkPastThem) {
  TempDir dir;
  const auto source = dir / "C0001.MP4", small = dir / "small.MP4", part = dir / "part.MP4";
  ASSERT_TRUE(support::make_clip({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi",
                                  "-i", "sine=sample_rate=48000:duration=1", "-c:v", "libx264", "-g", "12", "-bf", "0",
                                  "-c:a", "aac", "-brand", "mp42", source.string()}));
  ASSERT_EQ(support::run({support::ffmpeg().string(), "-nostdin", "-v", "error", "-i", source.string(), "-map", "0",
                          "-c", "copy", "-f", "mov", "-brand", "mp42", small.string()}),
            0);
  // ftyp (20), wide (8), mdat (8-byte header) becomes ftyp (20), mdat
  // (16-byte header): every chunk keeps its offset.
  auto top = fx::parse_boxes(support::read_file(small));
  ASSERT_TRUE(top && top->size() == 4 && (*top)[1].type == "wide" && (*top)[2].type == "mdat");
  constexpr std::uint64_t hole = 4ull << 30;
  const std::string& media = (*top)[2].body;
  {
    std::ofstream out(part, std::ios::binary);
    const std::string head = fx::write_boxes({(*top)[0]}) + fx::u32(1) + "mdat" + fx::u64(16 + media.size() + hole);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    out.write(media.data(), static_cast<std::streamsize>(media.size()));
    out.seekp(static_cast<std::streamoff>(hole), std::ios::cur);
    const std::string index = fx::write_boxes({(*top)[3]});
    out.write(index.data(), static_cast<std::streamsize>(index.size()));
    ASSERT_TRUE(out);
  }
  const auto packets = packet_hashes(part);
  ASSERT_FALSE(packets.empty());

  auto changes = mov::restore_camera_boxes(source.string(), part.string(), std::nullopt, 0, {}, true);
  ASSERT_TRUE(changes) << changes.error();
  const std::string file_type = fx::first_top_level_box(support::read_file(source), "ftyp");
  ASSERT_EQ(file_type.size(), 32u);
  std::ifstream in(part, std::ios::binary);
  std::string head(32 + 16, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_EQ(head.substr(0, 32), file_type);
  EXPECT_EQ(head.substr(32, 8), fx::u32(1) + "mdat");
  EXPECT_GT(fx::get_u32(head, 40), 0u);  // the size's high half: over 4 GiB
  EXPECT_EQ(packet_hashes(part), packets);
  std::string probed;
  support::run({support::ffprobe().string(), "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                part.string()},
               &probed);
  EXPECT_EQ(probed, "1.000000\n");
}

}  // namespace
