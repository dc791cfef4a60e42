// The synthetic camera clips, checked by readers that are not ours and by a
// plain KLV walk of the bytes each knob is meant to change.
#include "fixtures/mxf_camera.h"
#include "readers.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>

namespace {

namespace fc = fixture_check;

// One way of building a clip that outside readers must accept. set edits the default options in
// place, and first_timecode is the label mediainfo should print for frame 0.
struct ReaderCase {
  const char* name;
  void (*set)(fx::CameraOptions&);
  const char* first_timecode;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

const ReaderCase reader_cases[] = {
    {"Default25WithSound", [](fx::CameraOptions&) {}, "10:00:00:00"},
    {"FiftyThreeIndexSegments",
     [](fx::CameraOptions& o) {
       // Twelve frames at five entries per segment make three index segments, of 5, 5 and 2
       // entries.
       o.rate_num = 50;
       o.frame_count = 12;
       // Ten hours counted at 50, plus seven frames, hence the label 10:00:00:07.
       o.start_timecode = 10ull * 3600 * 50 + 7;
       o.entries_per_segment = 5;
     },
     "10:00:00:07"},
    {"DropFrame2997PictureOnly",
     [](fx::CameraOptions& o) {
       o.rate_num = 30000;
       o.rate_den = 1001;
       o.drop_frame = true;
       // Without sound the test expects a single ffprobe line and leaves out the audio demux run.
       o.sound = false;
       o.frame_count = 12;
       o.start_timecode = 1800;  // 00:01:00;02, the first label after the drop
     },
     "00:01:00;02"},
    {"FillBeforePrimerNoKag",
     [](fx::CameraOptions& o) {
       o.fill_before_primer = 400;
       o.kag = 1;
     },
     "10:00:00:00"},
};

class CameraReaders : public testing::TestWithParam<ReaderCase> {};

TEST_P(CameraReaders, AcceptTheClip) {
  const auto& c = GetParam();
  // Only these two tools are optional; a missing one skips the case instead of failing it.
  if (!fc::have(fc::mediainfo_path) || !fc::have(fc::gst_launch_path)) GTEST_SKIP() << "mediainfo or gst-launch-1.0 missing";
  support::TempDir dir;
  fx::CameraOptions o;
  c.set(o);
  auto path = dir / "clip.mxf";
  fx::write_camera(o, path);
  const auto n = std::to_string(o.frame_count);

  auto probe = fc::ffprobe_errors(path);
  EXPECT_EQ(probe.rc, 0);
  EXPECT_EQ(probe.err, "");
  auto counts = fc::ffprobe_counts(path);
  // Video and audio have the same count, since each frame carries one sound element beside its
  // picture.
  EXPECT_EQ(counts.out, o.sound ? "video," + n + "\naudio," + n + "\n" : "video," + n + "\n");

  auto info = fc::mediainfo_full(path);
  ASSERT_EQ(info.rc, 0);
  EXPECT_EQ(fc::mediainfo_field(info.out, "General", "Format settings"), "Closed / Complete");
  // The field must be absent altogether, as mediainfo's mention of truncation would mean the file
  // ends before it expects.
  EXPECT_EQ(fc::mediainfo_field(info.out, "General", "IsTruncated"), std::nullopt);
  EXPECT_EQ(fc::mediainfo_field(info.out, "Video", "Frame count"), n);
  EXPECT_EQ(fc::mediainfo_field(info.out, "Other #1", "Format"), "MXF TC");
  EXPECT_EQ(fc::mediainfo_field(info.out, "Other #1", "Time code of first frame"), c.first_timecode);

  // One demux run per kind of stream. A picture-only clip has no audio to ask for, so that run is
  // skipped.
  for (const char* caps : {"video/x-h264", "audio/x-raw"}) {
    if (!o.sound && std::string(caps) == "audio/x-raw") continue;
    auto gst = fc::gst_demux(path, caps);
    EXPECT_EQ(gst.rc, 0) << gst.err;
    EXPECT_EQ(gst.err, "");
    EXPECT_EQ(gst.buffers, static_cast<long>(o.frame_count)) << caps;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraReaders, testing::ValuesIn(reader_cases),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

// Walks the default clip from byte 0 to the random index pack and checks
// every offset the builder reports.
TEST(CameraFixture, LayoutMatchesWhatTheBuilderReports) {
  // The bytes and the layout come from two separate builds of the same options, so the comparison
  // needs the builder to give the same result each time. The size check catches a difference
  // before any offset is used.
  fx::CameraOptions o;
  auto file = fx::camera_bytes(o);
  auto clip = fx::build_camera(o).clip;
  ASSERT_EQ(file.size(), clip.file_size);

  auto header = fc::read_item(file, 0);
  ASSERT_TRUE(header);
  EXPECT_EQ(fc::key_byte(*header, 13), 0x02u);  // header partition
  EXPECT_EQ(fc::key_byte(*header, 14), 0x04u);  // closed complete
  // Offsets in the pack count from the start of the value, after the key and length. be reads a
  // big-endian number at an offset with a given width, so (pack, 24, 8) is the eight bytes from 24
  // on.
  auto pack = fc::value_of(file, *header);
  EXPECT_EQ(fc::be(pack, 4, 4), 512u);                                        // KAGSize
  EXPECT_EQ(fc::be(pack, 24, 8), clip.footer_offset);                         // FooterPartition
  EXPECT_EQ(fc::be(pack, 32, 8), clip.index_start - clip.metadata_start);     // HeaderByteCount
  EXPECT_EQ(fc::be(pack, 40, 8), clip.index_end - clip.index_start);          // IndexByteCount
  EXPECT_EQ(fc::be(pack, 52, 8), 0u);                                         // BodyOffset
  EXPECT_EQ(fc::be(pack, 60, 4), 1u);                                         // BodySID

  // In the default clip the primer follows the header pack directly, with no fill between them.
  auto primer = fc::read_item(file, header->end());
  ASSERT_TRUE(primer);
  EXPECT_EQ(primer->offset, clip.metadata_start);
  EXPECT_EQ(fc::key_byte(*primer, 13), 0x05u);

  auto metadata = fc::items_between(file, clip.metadata_start, clip.index_start);
  ASSERT_FALSE(metadata.empty());
  // The metadata area must end in fill that reaches exactly to the index, leaving no gap.
  EXPECT_EQ(metadata.back().end(), clip.index_start);
  EXPECT_TRUE(fc::is_fill(metadata.back()));
  // Counts the packages compared, because a loop that matched none would otherwise pass without
  // checking a UID.
  int packages = 0;
  for (const auto& item : metadata) {
    unsigned kind = fc::key_byte(item, 14);
    if (fc::key_byte(item, 13) != 0x01 || (kind != 0x36 && kind != 0x37)) continue;
    auto uid = fc::local_set(fc::value_of(file, item)).at(0x4401);
    EXPECT_EQ(uid, kind == 0x36 ? clip.material_package_uid : clip.source_package_uid);
    ++packages;
  }
  EXPECT_EQ(packages, 2);
  // The XML must stand in the file unchanged at the reported offset.
  EXPECT_EQ(file.compare(clip.xml_offset, clip.xml.size(), clip.xml), 0);
  EXPECT_NE(clip.xml.find("umidRef=\"" + clip.material_umid_hex + "\""), std::string::npos);

  auto index = fc::items_between(file, clip.index_start, clip.index_end);
  ASSERT_EQ(index.size(), 2u);  // one segment and its fill
  EXPECT_EQ(index.back().end(), clip.essence_start);
  auto segment = fc::local_set(fc::value_of(file, index[0]));
  // The entry array starts with eight bytes, the number of entries and the length of one, and the
  // entries follow without gaps.
  auto entries = segment.at(0x3F0A);
  ASSERT_EQ(fc::be(entries, 0, 4), o.frame_count);  // NumberOfEntries
  ASSERT_EQ(fc::be(entries, 4, 4), 15u);            // ElementLength: 11 + one slice offset
  for (std::uint64_t i = 0; i < o.frame_count; ++i) {
    // An entry is three bytes of per-frame fields, the eight-byte StreamOffset at +3 and the
    // four-byte slice offset at +11. Frame 2 therefore starts at 8 + 30 = 38, with its
    // StreamOffset at 41 and its slice offset at 49.
    std::size_t e = 8 + 15 * i;
    EXPECT_EQ(clip.essence_start + fc::be(entries, e + 3, 8), clip.frame_offsets[i]);  // StreamOffset
    auto picture = fc::read_item(file, clip.picture_offsets[i]);
    ASSERT_TRUE(picture);
    EXPECT_EQ(fc::key_byte(*picture, 12), 0x15u);
    // The slice offset counts from the start of the frame, not from the start of the essence, and
    // leads to the sound element.
    auto sound = fc::read_item(file, clip.frame_offsets[i] + fc::be(entries, e + 11, 4));  // slice 1
    ASSERT_TRUE(sound);
    EXPECT_EQ(fc::key_byte(*sound, 12), 0x16u);
    // Sound is the last element of a frame, so its end must agree with the reported frame size.
    EXPECT_EQ(sound->end(), clip.frame_offsets[i] + clip.frame_sizes[i]);
  }
  // Nothing may lie between the last frame and the end of the essence.
  EXPECT_EQ(clip.frame_offsets.back() + clip.frame_sizes.back(), clip.essence_end);

  auto footer = fc::read_item(file, clip.footer_offset);
  ASSERT_TRUE(footer);
  EXPECT_EQ(fc::key_byte(*footer, 13), 0x04u);
  auto footer_pack = fc::value_of(file, *footer);
  EXPECT_EQ(fc::be(footer_pack, 8, 8), clip.footer_offset);  // ThisPartition
  // Both zero: the footer repeats neither the header metadata nor the index.
  EXPECT_EQ(fc::be(footer_pack, 32, 8), 0u);                 // HeaderByteCount
  EXPECT_EQ(fc::be(footer_pack, 40, 8), 0u);                 // IndexByteCount

  // The last four bytes of the file give the length of the whole random index pack, key and length
  // included, so a reader can find its start from the end.
  std::uint64_t rip_length = fc::be(file, file.size() - 4, 4);
  EXPECT_EQ(file.size() - rip_length, clip.rip_offset);
  auto rip = fc::read_item(file, clip.rip_offset);
  ASSERT_TRUE(rip);
  auto entries_rip = fc::value_of(file, *rip);
  // Two entries of 12 bytes, a four-byte stream ID and an eight-byte offset, then the four-byte
  // total length: 2 * 12 + 4 = 28. The offsets are thus at 4 and 16, for the header and the
  // footer.
  ASSERT_EQ(entries_rip.size(), 28u);
  EXPECT_EQ(fc::be(entries_rip, 4, 8), 0u);
  EXPECT_EQ(fc::be(entries_rip, 16, 8), clip.footer_offset);
}

// Each knob changes exactly the field it names.
TEST(CameraFixture, KnobsChangeTheirField) {
  // check receives the finished bytes and the layout reported for them. It is a std::function, not
  // a plain pointer, because the checks capture the helper lambdas below.
  struct Case {
    const char* name;
    std::function<void(fx::CameraOptions&)> set;
    std::function<void(const std::string& file, const fx::CameraClip& clip)> check;
  };
  auto header_pack = [](const std::string& file) { return fc::value_of(file, *fc::read_item(file, 0)); };
  auto rip_value = [](const std::string& file, const fx::CameraClip& clip) {
    return fc::value_of(file, *fc::read_item(file, clip.rip_offset));
  };
  // Gathers the metadata sets of one kind in file order, keyed by local tag. The test of byte 8
  // leaves out the camera's XML set, which has 0x0E there.
  auto sets_of = [](const std::string& file, const fx::CameraClip& clip, unsigned kind) {
    std::vector<std::map<std::uint16_t, std::string>> sets;
    for (const auto& item : fc::items_between(file, clip.metadata_start, clip.index_start))
      if (fc::key_byte(item, 8) == 0x0D && fc::key_byte(item, 14) == kind)
        sets.push_back(fc::local_set(fc::value_of(file, item)));
    return sets;
  };
  // Gives the index segments in the order they are stored, not by start position, and passes over
  // fill and junk.
  auto segments = [](const std::string& file, const fx::CameraClip& clip) {
    std::vector<std::map<std::uint16_t, std::string>> s;
    for (const auto& item : fc::items_between(file, clip.index_start, clip.index_end))
      if (fc::key_byte(item, 13) == 0x10) s.push_back(fc::local_set(fc::value_of(file, item)));
    return s;
  };
  const Case cases[] = {
      {"one RIP entry", [](fx::CameraOptions& o) { o.rip_entries = 1; },
       [&](const std::string& f, const fx::CameraClip& c) { EXPECT_EQ(rip_value(f, c).size(), 16u); }},
      {"three RIP entries", [](fx::CameraOptions& o) { o.rip_entries = 3; },
       [&](const std::string& f, const fx::CameraClip& c) { EXPECT_EQ(rip_value(f, c).size(), 40u); }},
      {"BodyOffset", [](fx::CameraOptions& o) { o.body_offset = 4096; },
       [&](const std::string& f, const fx::CameraClip&) { EXPECT_EQ(fc::be(header_pack(f), 52, 8), 4096u); }},
      {"open incomplete header, KAG 0",
       [](fx::CameraOptions& o) {
         // The status goes into byte 14 of the partition key, where the default clip has 0x04.
         o.header_status = 0x01;
         o.kag = 0;
       },
       [&](const std::string& f, const fx::CameraClip&) {
         EXPECT_EQ(fc::key_byte(*fc::read_item(f, 0), 14), 0x01u);
         EXPECT_EQ(fc::be(header_pack(f), 4, 4), 0u);
       }},
      {"segments out of order",
       [](fx::CameraOptions& o) {
         // Nine frames in fours make segments starting at 0, 4 and 8. Reversed, the one stored
         // first starts at 8 and holds a single frame, and the one stored last starts at 0.
         o.frame_count = 9;
         o.entries_per_segment = 4;
         o.segments_reversed = true;
       },
       [&](const std::string& f, const fx::CameraClip& c) {
         auto s = segments(f, c);
         ASSERT_EQ(s.size(), 3u);
         EXPECT_EQ(fc::be(s[0].at(0x3F0C), 0, 8), 8u);  // IndexStartPosition
         EXPECT_EQ(fc::be(s[0].at(0x3F0D), 0, 8), 1u);  // IndexDuration
         EXPECT_EQ(fc::be(s[2].at(0x3F0C), 0, 8), 0u);
       }},
      {"exact-fit index area", [](fx::CameraOptions& o) { o.index_slack = 0; },
       [&](const std::string& f, const fx::CameraClip& c) {
         // Without slack there is no fill, so the single segment has to end where the essence
         // begins.
         auto items = fc::items_between(f, c.index_start, c.index_end);
         ASSERT_EQ(items.size(), 1u);
         EXPECT_EQ(items[0].end(), c.essence_start);
       }},
      {"no padding after the XML", [](fx::CameraOptions& o) { o.metadata_slack = 0; },
       [&](const std::string& f, const fx::CameraClip& c) {
         auto items = fc::items_between(f, c.metadata_start, c.index_start);
         EXPECT_EQ(fc::key_byte(items.back(), 8), 0x0Eu);  // the camera XML set is last
         EXPECT_EQ(items.back().end(), c.index_start);
       }},
      {"25 bytes of slack", [](fx::CameraOptions& o) { o.metadata_slack = 25; },
       [&](const std::string& f, const fx::CameraClip& c) {
         auto items = fc::items_between(f, c.metadata_start, c.index_start);
         EXPECT_TRUE(fc::is_fill(items.back()));
         // The slack is the size of the whole fill item, its key and length included, not of its
         // value alone.
         EXPECT_EQ(items.back().header + items.back().length, 25u);
       }},
      {"RTB 25 at 50 fps",
       [](fx::CameraOptions& o) {
         // The timecode base and the edit rate are set apart on purpose: timecode sets must say 25
         // while the index still says 50.
         o.rate_num = 50;
         o.rounded_timecode_base = 25;
       },
       [&](const std::string& f, const fx::CameraClip& c) {
         for (const auto& s : sets_of(f, c, 0x14)) EXPECT_EQ(fc::be(s.at(0x1502), 0, 2), 25u);
         EXPECT_EQ(fc::be(segments(f, c)[0].at(0x3F0B), 0, 4), 50u);
       }},
      {"no RTB", [](fx::CameraOptions& o) { o.write_rtb = false; },
       [&](const std::string& f, const fx::CameraClip& c) {
         auto tc = sets_of(f, c, 0x14);
         // Two timecode sets must exist, or the loop after this would check nothing. The tag
         // itself has to be missing, not present with a zero value.
         ASSERT_EQ(tc.size(), 2u);
         for (const auto& s : tc) EXPECT_EQ(s.count(0x1502), 0u);
       }},
      {"sound durations in samples", [](fx::CameraOptions& o) { o.sound_duration_in_samples = true; },
       [&](const std::string& f, const fx::CameraClip& c) {
         // Ten frames of 1920 samples make 19200. Exactly one duration is given in samples, and
         // five keep the frame count of 10.
         std::vector<std::uint64_t> durations;
         for (const auto& s : sets_of(f, c, 0x0F)) durations.push_back(fc::be(s.at(0x0202), 0, 8));
         EXPECT_EQ(std::count(durations.begin(), durations.end(), 10u * 1920), 1);  // material sound
         EXPECT_EQ(std::count(durations.begin(), durations.end(), 10u), 5);
       }},
      {"IndexEditRate of 12 bytes, none", [](fx::CameraOptions& o) { o.edit_rate_item = fx::EditRateItem::twelve_bytes; },
       [&](const std::string& f, const fx::CameraClip& c) { EXPECT_EQ(segments(f, c)[0].at(0x3F0B).size(), 12u); }},
      {"constant-size index", [](fx::CameraOptions& o) { o.edit_unit_byte_count = 4096; },
       [&](const std::string& f, const fx::CameraClip& c) {
         EXPECT_EQ(fc::be(segments(f, c)[0].at(0x3F05), 0, 4), 4096u);
       }},
      {"entries without slice offsets", [](fx::CameraOptions& o) { o.slice_offsets = false; },
       [&](const std::string& f, const fx::CameraClip& c) {
         // Three bytes of fields and the eight-byte StreamOffset are left once the slice offset is
         // gone.
         EXPECT_EQ(fc::be(segments(f, c)[0].at(0x3F0A), 4, 4), 11u);
       }},
      {"junk in the index area", [](fx::CameraOptions& o) { o.index_junk = true; },
       [&](const std::string& f, const fx::CameraClip& c) {
         auto items = fc::items_between(f, c.index_start, c.index_end);
         // The junk adds an item to the default segment and fill, and sits right after the
         // segment.
         ASSERT_EQ(items.size(), 3u);
         EXPECT_EQ(fc::key_byte(items[1], 13), 0x01u);
       }},
      {"IndexStartPosition after the entries", [](fx::CameraOptions& o) { o.start_position_after_array = true; },
       [&](const std::string& f, const fx::CameraClip& c) {
         // local_set returns a map, which would hide the stored order, so the tags are searched
         // for in the raw value.
         auto v = fc::value_of(f, fc::items_between(f, c.index_start, c.index_end)[0]);
         EXPECT_LT(v.find(std::string("\x3F\x0A", 2)), v.find(std::string("\x3F\x0C", 2)));
       }},
      {"per-frame index fields and a package given as bytes",
       [](fx::CameraOptions& o) {
         // Only three of the frames get settings of their own; the list may be shorter than the
         // clip.
         o.frames.resize(3);
         o.frames[1].temporal_offset = -1;
         o.frames[1].key_frame_offset = -1;
         o.frames[1].flags = 0x33;
         o.frames[2].package = std::string(40, 'x');
       },
       [&](const std::string& f, const fx::CameraClip& c) {
         auto e = segments(f, c)[0].at(0x3F0A);
         // Entry 1 begins at 8 + 15 = 23. Both offsets of -1 are stored as the single byte FF,
         // followed by the flags.
         EXPECT_EQ(e.substr(8 + 15, 3), "\xFF\xFF\x33");
         // The given bytes replace the frame as a whole, so its size is 40 and no element is
         // wrapped around them.
         EXPECT_EQ(c.frame_sizes[2], 40u);
         EXPECT_EQ(f.substr(c.frame_offsets[2], 40), std::string(40, 'x'));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh options for each case, so that no setting carries over to the next.
    fx::CameraOptions o;
    c.set(o);
    auto file = fx::camera_bytes(o);
    auto clip = fx::build_camera(o).clip;
    ASSERT_EQ(file.size(), clip.file_size);
    c.check(file, clip);
  }
}

// The default XML carries the LTC of the first and last frames and the
// package UMIDs; a given XML gets its placeholders filled.
TEST(CameraFixture, CameraXml) {
  fx::CameraOptions o;
  o.start_timecode = 120250;  // 01:20:10:00 at 25
  auto clip = fx::build_camera(o).clip;
  EXPECT_NE(clip.xml.find("<Duration value=\"10\"/>"), std::string::npos);
  EXPECT_NE(clip.xml.find("<LtcChangeTable tcFps=\"25\" halfStep=\"false\">"), std::string::npos);
  EXPECT_NE(clip.xml.find("frameCount=\"0\" value=\"00102001\" status=\"increment\""), std::string::npos);
  // Ten frames end at number 9, so the last label is 01:20:10:09 and its frames pair reads 09.
  EXPECT_NE(clip.xml.find("frameCount=\"9\" value=\"09102001\" status=\"end\""), std::string::npos);
  EXPECT_NE(clip.xml.find(clip.source_umid_hex), std::string::npos);

  // Replaces the built-in XML; the placeholder must come out as the material package's UMID and
  // the rest unchanged.
  o.xml = "<?xml version=\"1.0\"?><NonRealTimeMeta><TargetMaterial umidRef=\"@MATERIAL_UMID@\"/></NonRealTimeMeta>";
  clip = fx::build_camera(o).clip;
  EXPECT_EQ(clip.xml, "<?xml version=\"1.0\"?><NonRealTimeMeta><TargetMaterial umidRef=\"" + clip.material_umid_hex +
                          "\"/></NonRealTimeMeta>");
  // The two UMIDs have to differ, or finding one in the XML would not show which package it names.
  EXPECT_NE(clip.material_umid_hex, clip.source_umid_hex);
}

// At 50 fps the system items count pictures in pairs with the field flag,
// whatever RoundedTimecodeBase says; the XML counts LTC in half steps.
TEST(CameraFixture, FiftyFramesASecond) {
  fx::CameraOptions o;
  o.rate_num = 50;
  o.rounded_timecode_base = 25;
  // With a base of 25 the start is counted in pairs, so 25 * 3600 is one hour.
  o.start_timecode = 25 * 3600;  // 01:00:00:00
  auto clip = fx::build_camera(o).clip;
  // Frames are in the top byte and hours in the lowest. Pictures 0 and 1 share frame number 00 and
  // differ only in bit 7 of the hours byte, and picture 2 moves on to frame 01.
  EXPECT_EQ(clip.frame_timecodes[0], 0x00000001u);
  EXPECT_EQ(clip.frame_timecodes[1], 0x00000081u);
  EXPECT_EQ(clip.frame_timecodes[2], 0x01000001u);
  EXPECT_NE(clip.xml.find("<LtcChangeTable tcFps=\"25\" halfStep=\"true\">"), std::string::npos);
  EXPECT_NE(clip.xml.find("frameCount=\"0\" value=\"00000001\""), std::string::npos);

  o.rounded_timecode_base = 0;
  // With the base left at 0 the start is counted in single pictures at 50: 180001 is one hour and
  // one picture, so the clip opens on the second picture of a pair.
  o.start_timecode = 50 * 3600 + 1;  // 01:00:00:00, second picture
  clip = fx::build_camera(o).clip;
  EXPECT_EQ(clip.frame_timecodes[0], 0x00000081u);
  EXPECT_NE(clip.xml.find("<LtcChangeTable tcFps=\"25\" halfStep=\"true\">"), std::string::npos);
  EXPECT_NE(clip.xml.find("frameCount=\"0\" value=\"00000081\""), std::string::npos);
}

TEST(CameraFixture, TimecodeValues) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  // Writes the system item's number as hex digits, so both kinds of timecode can be compared as
  // text in one table.
  auto smpte = [](std::uint64_t count, std::uint32_t rate, bool df) {
    std::string b;
    fx::put_u32(b, fx::smpte_timecode(count, rate, df));
    return fx::hex_upper(b);
  };
  // sony_ltc takes a pair count and the odd flag apart, while smpte_timecode at 50 or 60 takes the
  // picture count. Pair 104 with the flag and picture 209 = 2 * 104 + 1 thus give the same
  // 54830000.
  const Case cases[] = {
      {"25: 01:20:10:00", fx::sony_ltc(120250, 25, false, false), "00102001"},
      {"25 half step, odd picture", fx::sony_ltc(0, 25, true, false), "00000080"},
      {"drop frame, last label of minute 0", fx::sony_ltc(1799, 30, false, true), "69590000"},
      {"drop frame, minute 1 starts at ;02", fx::sony_ltc(1800, 30, false, true), "42000100"},
      {"drop frame, minute 10 keeps ;00", fx::sony_ltc(17982, 30, false, true), "40001000"},
      {"59.94 half step, second picture of pair 104", fx::sony_ltc(104, 30, true, true), "54830000"},
      {"system item at 50: second picture of a pair", smpte(3, 50, false), "01000080"},
      {"system item at 59.94 drop frame", smpte(209, 60, true), "54830000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// Picture elements too large to hold: a hole past 4 GiB (StreamOffsets above
// 32 bits, hardly any disk space used) and pattern bytes written on the fly.
TEST(CameraFixture, LargePictureElements) {
  // Sizes are for one picture; frames 1 and 2 both get them, so the first case makes a file of
  // over 6 GiB.
  struct Case {
    const char* name;
    std::uint64_t hole, pattern;
  };
  // One hole of 3 GiB stays below the 32-bit limit of the slice offset, while two of them push
  // frame 3 beyond it.
  const Case cases[] = {
      {"sparse past 4 GiB", 3ull << 30, 0},
      {"3 MiB of pattern bytes", 0, 3ull << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    fx::CameraOptions o;
    o.frame_count = 4;
    o.frames.resize(3);
    for (int i : {1, 2}) {
      o.frames[i].hole_bytes = c.hole;
      o.frames[i].pattern_bytes = c.pattern;
    }
    auto path = dir / "big.mxf";
    auto clip = fx::write_camera(o, path);
    EXPECT_EQ(std::filesystem::file_size(path), clip.file_size);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_blocks counts the 512-byte units really allocated. Staying under 16 MiB shows that the
    // holes were left unwritten; the two 3 MiB patterns fit as well.
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 16ull << 20);

    // Reads a small window, so the test need not load a file of several GiB. A short read gives a
    // shorter string, and a failed one an empty string.
    auto read_at = [&](std::uint64_t offset, std::size_t n) {
      std::string b(n, '\0');
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      auto got = ::pread(fd, b.data(), n, static_cast<off_t>(offset));
      ::close(fd);
      b.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
      return b;
    };
    auto head = read_at(0, 200);
    EXPECT_EQ(fc::be(fc::value_of(head, *fc::read_item(head, 0)), 24, 8), clip.footer_offset);
    // Only the 16-byte key and nine-byte length are read. read_item has to describe the picture
    // although its value is not in the buffer.
    auto picture = fc::read_item(read_at(clip.picture_offsets[1], 25), 0);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->header, 25u);  // nine-byte BER length
    EXPECT_EQ(picture->length, c.hole + c.pattern);
    if (c.pattern) {
      // Pattern bytes must really be written, so they cannot read back as the zeros of a hole.
      EXPECT_NE(read_at(clip.picture_offsets[1] + 25, 64), std::string(64, '\0'));
    }
    // Found by walking over the picture, independently of the index, so it can confirm the slice
    // offset below.
    const std::uint64_t sound_at = clip.picture_offsets[1] + picture->header + picture->length;
    auto sound = fc::read_item(read_at(sound_at, 20), 0);
    ASSERT_TRUE(sound);
    // Reads from byte 0, not from the index itself, so that the clip's absolute offsets also hold
    // inside the buffer.
    auto index = read_at(0, clip.index_end);
    auto entries = fc::local_set(fc::value_of(index, *fc::read_item(index, clip.index_start))).at(0x3F0A);
    // Entry 1 starts at 8 + 15 and its slice offset at 11 more, byte 34.
    EXPECT_EQ(clip.frame_offsets[1] + fc::be(entries, 8 + 15 + 11, 4), sound_at);  // slice offset of frame 1
    // Entry 3 starts at 8 + 45 and its StreamOffset at 3 more, byte 56.
    EXPECT_EQ(clip.essence_start + fc::be(entries, 8 + 45 + 3, 8), clip.frame_offsets[3]);  // StreamOffset of frame 3
    if (c.hole) {
      // Makes sure the case does what it is for: two pictures of 3 GiB put frame 3 past what 32
      // bits can hold.
      EXPECT_GT(clip.frame_offsets[3] - clip.essence_start, 0xFFFFFFFFull);
    }
    EXPECT_EQ(fc::key_byte(*sound, 12), 0x16u);
    // The sound must end exactly where frame 2 begins, large picture or not.
    EXPECT_EQ(clip.picture_offsets[1] + picture->header + picture->length + sound->header + sound->length,
              clip.frame_offsets[2]);
    auto footer = fc::read_item(read_at(clip.footer_offset, 20), 0);
    ASSERT_TRUE(footer);
    EXPECT_EQ(fc::key_byte(*footer, 13), 0x04u);
    // Finds the random index pack from the file's last four bytes, which must also work at the end
    // of a file this large.
    EXPECT_EQ(clip.file_size - fc::be(read_at(clip.file_size - 4, 4), 0, 4), clip.rip_offset);
  }
}

// write_camera must create its file itself: it throws when the name is taken, and the old content
// stays as it was.
TEST(CameraFixture, NeverReplacesAFileNorFollowsALink) {
  support::TempDir dir;
  support::write_file(dir / "taken.mxf", "keep");
  EXPECT_THROW(fx::write_camera({}, dir / "taken.mxf"), std::runtime_error);
  EXPECT_EQ(support::read_file(dir / "taken.mxf"), "keep");
  // The link points to a file that does not exist. An existence test that follows links would call
  // the name free, so the missing target is checked as well as the exception.
  std::filesystem::create_symlink(dir / "elsewhere.mxf", dir / "link.mxf");
  EXPECT_THROW(fx::write_camera({}, dir / "link.mxf"), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.mxf"));
}

}  // namespace
