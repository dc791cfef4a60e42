// A Sony XAVC S clip as the camera writes it: an MP4 of the camera's own
// brand list, a profile box after it, pictures, uncompressed sound in one
// chunk and a per-frame data track, the camera's recording metadata inside
// the index box beside the tracks, and its XML in a metadata box after it.
// ffmpeg's MP4 writer has no name for such sound, so the part is written by
// its QuickTime writer under the source's brand: it must carry the
// source's file type box whole, and every box the camera wrote.
#include "alterations.h"
#include "helpers.h"
#include "part_content.h"

#include "fixtures/mov_tree.h"
#include "fixtures/xavc_s.h"
#include "support/support.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using testing_export::joined;
using testing_export::make_clip_at;

// 4 s at 50p and 50 Mb/s, as the camera records HD, in groups of half a
// second with B-frames, and big-endian 16-bit stereo. At that rate the
// clip and every part are larger than the 4 MiB in which a clip's
// timecode is looked for in its camera XML, as real ones are: their
// timecode is the one of their per-frame data.
bool make_xavc_s_clip(const fs::path& source) {
  const auto plain = source.parent_path() / "plain.mp4";
  if (!make_clip_at(plain, joined({{"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=50:duration=4,noise=alls=20:allf=t"},
                                   {"-f", "lavfi", "-i",
                                    "anoisesrc=d=4:c=pink:a=0.3:seed=7:r=48000,aformat=channel_layouts=stereo"},
                                   {"-c:v", "libx264", "-preset", "superfast", "-g", "25", "-bf", "2", "-b:v", "50M",
                                    "-maxrate", "50M", "-bufsize", "25M", "-c:a", "pcm_s16be",
                                    "-video_track_timescale", "50000", "-f", "mov", "-brand", "XAVC"}})))
    return false;
  const auto problem = fx::make_xavc_s(plain, source);
  EXPECT_EQ(problem, "");
  return problem.empty();
}

// The boxes the camera wrote, as a file holds them (empty where it has none).
struct CameraBoxes {
  std::string file_type, profile, recording_metadata, xml_metadata;
  bool metadata_after_tracks = false;
};

CameraBoxes camera_boxes_of(const fs::path& file) {
  CameraBoxes found;
  auto top = fx::parse_boxes(support::read_file(file));
  if (!top) return found;
  for (auto& b : *top) {
    const std::string whole = fx::write_boxes({b});
    if (b.type == "ftyp") found.file_type = whole;
    if (b.type == "uuid" && b.body.starts_with(std::string_view(fx::xavc_profile_uuid, 16))) found.profile = whole;
    if (b.type == "meta") found.xml_metadata = whole;
    if (b.type != "moov") continue;
    bool tracks_seen = false;
    for (auto& c : b.children) {
      tracks_seen |= c.type == "trak";
      if (c.type != "uuid" || !c.body.starts_with(std::string_view(fx::xavc_metadata_uuid, 16))) continue;
      found.recording_metadata = fx::write_boxes({c});
      found.metadata_after_tracks = tracks_seen;
    }
  }
  return found;
}

TEST(XavcS, EveryPartIsKeptWithTheCamerasBoxes) {
  support::TempDir dir;
  const auto source = dir / "C0001.MP4";
  ASSERT_TRUE(make_xavc_s_clip(source));
  const auto wanted = camera_boxes_of(source);
  ASSERT_FALSE(wanted.file_type.empty());
  ASSERT_FALSE(wanted.recording_metadata.empty());
  testing_export::expect_three_parts_right(source, 1, [&](const fs::path& part) {
    const auto got = camera_boxes_of(part);
    EXPECT_EQ(got.file_type, wanted.file_type);
    EXPECT_EQ(got.profile, wanted.profile);
    EXPECT_EQ(got.recording_metadata, wanted.recording_metadata);
    EXPECT_TRUE(got.metadata_after_tracks);
    EXPECT_EQ(got.xml_metadata, wanted.xml_metadata);
  });
}

// A part that lost the camera's recording metadata, or whose brands were
// changed, is reported as differing and deleted.
TEST(XavcS, APartWithoutTheCamerasBoxesFails) {
  support::TempDir dir;
  const auto source = dir / "C0001.MP4";
  ASSERT_TRUE(make_xavc_s_clip(source));
  testing_export::expect_altered_parts_fail(
      source, 1, 2,
      {{"moov_uuid_dropped", "Camera metadata differs from the original: uuid\""},
       {"brands_changed", "Camera metadata differs from the original: file type\""}});
}

}  // namespace
