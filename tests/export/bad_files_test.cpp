// Files nobody chose, end to end: truncated, split differently, cut out of
// a stream, empty, or not what their name says. Each one made by ffmpeg or
// the fixtures and then altered here. The probe answers a record or its
// error text; the export either proves a good part or fails it with a
// clear text and leaves no file; the source is never written; and the
// process goes on.
#include "export/records.h"
#include "export/run.h"
#include "fixtures/fx_reader.h"
#include "fixtures/mxf_camera.h"
#include "media/probe.h"
#include "support/support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using support::TempDir;
using ::testing::HasSubstr;

const std::vector<std::string> two_seconds = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                                              "-f", "lavfi", "-i", "sine=sample_rate=48000:duration=2"};

std::string ffmpeg_file(const fs::path& p, std::vector<std::string> args) {
  args.push_back(p.string());
  if (!support::make_clip(args)) return {};
  return support::read_file(p);
}

// ---- MXF ------------------------------------------------------------------

constexpr char partition_prefix[] = "\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01";
constexpr char system_item_key[] = "\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x03\x01\x04\x01\x01\x00";

bool is_partition(const fx::KlvItem& item) {
  const unsigned kind = fx::key_byte(item, 13);
  return item.key.compare(0, 13, partition_prefix, 13) == 0 && kind >= 2 && kind <= 4;
}

void put_u64_at(std::string& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>(v >> (56 - 8 * i));
}

std::string be_bytes(std::uint64_t v, int width) {
  std::string b;
  for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<char>(v >> (8 * i)));
  return b;
}

// Partition pack fields, bytes into the value.
constexpr std::size_t this_partition = 8;
constexpr std::size_t previous_partition = 16;
constexpr std::size_t footer_partition = 24;
constexpr std::size_t body_offset = 52;

// ffmpeg's OP1a (header, one body, footer; KAG 512) with its body split in
// two at the content package halfway through: a second body partition
// (the first one's pack and fill, 512 bytes) with every offset that
// follows moved, and the random index pack listing all four.
std::string four_partitions(const std::string& three) {
  std::vector<fx::KlvItem> partitions, packages;
  for (const auto& item : fx::items_between(three, 0, three.size())) {
    if (is_partition(item)) partitions.push_back(item);
    if (item.key == std::string(system_item_key, 16)) packages.push_back(item);
  }
  if (partitions.size() != 3 || packages.size() < 2) return {};
  const auto& body = partitions[1];
  const std::uint64_t essence = packages.front().offset;
  const std::uint64_t split = packages[packages.size() / 2].offset;
  const std::uint64_t moved = essence - body.offset;
  const std::uint64_t footer = partitions[2].offset + moved;
  std::string pack = three.substr(body.offset, moved);
  put_u64_at(pack, body.header + this_partition, split);
  put_u64_at(pack, body.header + previous_partition, body.offset);
  put_u64_at(pack, body.header + footer_partition, footer);
  put_u64_at(pack, body.header + body_offset, split - essence);
  std::string four = three.substr(0, split) + pack + three.substr(split);
  for (const auto& p : partitions) put_u64_at(four, (p.offset < split ? p.offset : p.offset + moved) + p.header + footer_partition, footer);
  put_u64_at(four, footer + partitions[2].header + this_partition, footer);
  put_u64_at(four, footer + partitions[2].header + previous_partition, split);
  // The random index pack: header, both bodies, footer.
  const std::uint64_t rip_at = four.size() - fx::be(four, four.size() - 4, 4);
  auto rip = fx::read_item(four, rip_at);
  if (!rip) return {};
  std::string entries = be_bytes(0, 4) + be_bytes(0, 8) + be_bytes(1, 4) + be_bytes(body.offset, 8) +
                        be_bytes(1, 4) + be_bytes(split, 8) + be_bytes(0, 4) + be_bytes(footer, 8);
  std::string value = entries + be_bytes(16 + 1 + entries.size() + 4, 4);
  return four.substr(0, rip_at) + rip->key + static_cast<char>(value.size()) + value;
}

// A camera-layout clip, as the native route cuts it.
std::string camera_clip(const fs::path& p, fx::CameraClip* clip) {
  fx::CameraOptions o;
  o.frame_count = 50;
  *clip = fx::write_camera(o, p);
  return support::read_file(p);
}

std::string ffmpeg_op1a(const fs::path& p) {
  auto args = two_seconds;
  args.insert(args.end(), {"-c:v", "mpeg2video", "-c:a", "pcm_s16le", "-timecode", "10:00:00:00"});
  return ffmpeg_file(p, args);
}

// The offset of the first partition of a kind (3 body, 4 footer).
std::uint64_t partition_at(const std::string& file, unsigned kind) {
  for (const auto& item : fx::items_between(file, 0, file.size()))
    if (is_partition(item) && fx::key_byte(item, 13) == kind) return item.offset;
  return 0;
}

// ---- QuickTime and MPEG-TS ----------------------------------------------------

// The file up to its top-level "moov" (ffmpeg writes it last).
std::string without_moov(const std::string& mov) {
  for (std::size_t at = 0; at + 8 <= mov.size();) {
    const std::uint64_t size = fx::be(mov, at, 4);
    if (mov.compare(at + 4, 4, "moov") == 0) return mov.substr(0, at);
    if (size < 8) break;
    at += size;
  }
  return {};
}

std::string m2ts(const fs::path& p) {
  auto args = two_seconds;
  args.insert(args.end(), {"-c:v", "libx264", "-g", "12", "-c:a", "aac", "-f", "mpegts", "-mpegts_m2ts_mode", "1"});
  return ffmpeg_file(p, args);
}

// ---- the table ------------------------------------------------------------

// What each file gives: a record from the probe or a text holding
// `probe_error`; a part proved and kept, or failed with a reason holding
// `export_reason` (in the result's error or problem, or the note of the
// stream check that failed). Texts carry paths and addresses, so the
// table names the words that matter.
struct BadFile {
  const char* name;
  std::string file;
  std::function<std::string(const TempDir& dir)> make;
  std::optional<std::string> probe_error;     // nothing: a record
  std::optional<std::string> export_reason;  // nothing: a good part
};

class BadFileEndToEnd : public ::testing::TestWithParam<BadFile> {};

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

// Why a part failed, as the page shows it.
std::string reason(const export_::PartResult& r) {
  if (r.error) return *r.error;
  if (r.problem) return *r.problem;
  for (const auto& check : r.checks)
    if (!check.ok) return check.note.value_or("");
  return {};
}

TEST_P(BadFileEndToEnd, ProbeAnswersAndExportFailsCleanlyOrProves) {
  const auto& c = GetParam();
  TempDir dir;
  const auto source = dir / c.file;
  const std::string bytes = c.make(dir);
  ASSERT_FALSE(HasFailure());
  support::write_file(source, bytes);

  auto probed = media::probe_clip(source.string());
  if (c.probe_error) {
    EXPECT_FALSE(probed) << "a record for a file that can't be read";
    if (!probed) {
      EXPECT_THAT(probed.error(), HasSubstr(*c.probe_error));
    }
  } else {
    EXPECT_TRUE(probed) << probed.error();
  }

  const auto out = dir / "parts";
  auto r = export_::export_part(app::Handle{}, export_::PartJob{"p", source.string(), 0.5, 1.5, ""}, out.string(), 0);
  if (c.export_reason) {
    EXPECT_FALSE(r.ok) << "a part of a damaged file was proved";
    EXPECT_THAT(reason(r), HasSubstr(*c.export_reason));
    EXPECT_FALSE(r.output);
    const auto left = files_in(out);
    EXPECT_TRUE(left.empty()) << "a failed part left " << left.front();
  } else {
    EXPECT_TRUE(r.ok) << reason(r);
    ASSERT_TRUE(r.output);
    EXPECT_EQ(files_in(out), std::vector<fs::path>{fs::path(*r.output)});
  }
  EXPECT_EQ(support::read_file(source), bytes) << "the source changed";
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFileEndToEnd,
    ::testing::Values(
        BadFile{"zero_bytes", "empty.mov", [](const TempDir&) { return std::string(); }, "moov atom not found",
                "moov atom not found"},
        BadFile{"text_named_mov", "notes.mov",
                [](const TempDir&) { return std::string("These are not pictures.\nJust a note.\n"); },
                "moov atom not found", "moov atom not found"},
        BadFile{"mov_without_moov", "clip.mov",
                [](const TempDir& d) {
                  auto args = two_seconds;
                  args.insert(args.end(), {"-c:v", "libx264", "-c:a", "aac"});
                  auto cut = without_moov(ffmpeg_file(d / "whole.mov", args));
                  EXPECT_FALSE(cut.empty()) << "no moov after the media data";
                  return cut;
                },
                "moov atom not found", "moov atom not found"},
        BadFile{"camera_mxf_header_only", "C0001.MXF",
                [](const TempDir& d) {
                  fx::CameraClip clip;
                  return camera_clip(d / "whole.mxf", &clip).substr(0, clip.index_start);
                },
                "no essence", "no essence"},
        BadFile{"camera_mxf_essence_past_the_end", "C0001.MXF",
                [](const TempDir& d) {
                  fx::CameraClip clip;
                  const auto whole = camera_clip(d / "whole.mxf", &clip);
                  return whole.substr(0, clip.essence_start + (clip.essence_end - clip.essence_start) / 2);
                },
                std::nullopt, "the file may be damaged"},
        BadFile{"op1a_header_partition_only", "clip.mxf",
                [](const TempDir& d) {
                  const auto whole = ffmpeg_op1a(d / "whole.mxf");
                  return whole.substr(0, partition_at(whole, 3));
                },
                "no essence", "no essence"},
        BadFile{"op1a_essence_past_the_end", "clip.mxf",
                [](const TempDir& d) {
                  const auto whole = ffmpeg_op1a(d / "whole.mxf");
                  return whole.substr(0, partition_at(whole, 3) + (partition_at(whole, 4) - partition_at(whole, 3)) * 2 / 3);
                },
                std::nullopt, "of the original are missing"},
        BadFile{"op1a_three_partitions", "clip.mxf", [](const TempDir& d) { return ffmpeg_op1a(d / "whole.mxf"); },
                std::nullopt, std::nullopt},
        BadFile{"op1a_four_partitions", "clip.mxf",
                [](const TempDir& d) {
                  auto four = four_partitions(ffmpeg_op1a(d / "whole.mxf"));
                  EXPECT_FALSE(four.empty()) << "ffmpeg's layout changed: no second body partition";
                  return four;
                },
                std::nullopt, std::nullopt},
        BadFile{"op_atom_picture", "clip.mxf",
                [](const TempDir& d) {
                  return ffmpeg_file(d / "whole.mxf", {"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25:duration=2",
                                                       "-c:v", "dnxhd", "-b:v", "36M", "-pix_fmt", "yuv422p", "-f",
                                                       "mxf_opatom"});
                },
                std::nullopt, std::nullopt},
        BadFile{"op_atom_sound", "clip.mxf",
                [](const TempDir& d) {
                  return ffmpeg_file(d / "whole.mxf", {"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=2", "-c:a",
                                                       "pcm_s16le", "-f", "mxf_opatom"});
                },
                std::nullopt, "No video track"},
        BadFile{"mts_from_the_middle_of_a_packet", "00001.MTS",
                [](const TempDir& d) {
                  const auto whole = m2ts(d / "whole.m2ts");
                  return whole.substr(whole.size() / 3 + 37, whole.size() / 3);
                },
                std::nullopt, "GStreamer doesn't see the same tracks as in the original"},
        BadFile{"mts_first_packets", "00001.MTS",
                [](const TempDir& d) { return m2ts(d / "whole.m2ts").substr(0, 10 * 192); },
                std::nullopt, "Could not write header for output file"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

}  // namespace
