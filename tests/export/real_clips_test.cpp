// Clips as phones, action cameras and tools write them, not as ffmpeg
// does by default: a time base of 1/600 with frames at irregular
// intervals, edit lists that hide the head or the last picture, sound that
// starts after the picture, a second video track of stills, a timecode
// track whose frames field was written rounded down, a data sample that
// spans the clip, a picture missing before each keyframe or dropped at
// random, sound that runs on past the last picture or starts before it,
// long-GOP MPEG-2 in MXF; and the real files of
// ../shared/media. Every part, from the start, from the middle and to the
// end, is kept and decodes to exactly the source's pictures of its cut;
// so are parts shorter than a fifth of a clip whose data lasts the clip.
#include "alterations.h"
#include "export/run.h"
#include "helpers.h"
#include "part_content.h"
#include "fixtures/action_camera.h"
#include "fixtures/mov_tree.h"
#include "fixtures/mov_boxes.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using export_::PartJob;
using export_::PartResult;
using testing_export::expect_short_parts_right;
using testing_export::expect_three_parts_right;
using testing_export::joined;
using testing_export::make_clip_at;
using testing_export::summary;

// ---- Clips of the kinds real cameras write ---------------------------------


// Rewrites the index box of a file ffmpeg wrote (index last).
bool edit_index(const fs::path& file, const std::function<bool(fx::Box& moov)>& edit) {
  auto top = fx::parse_boxes(support::read_file(file));
  if (!top || top->empty() || top->back().type != "moov" || !edit(top->back())) return false;
  support::write_file(file, fx::write_boxes(*top));
  return true;
}

std::vector<fx::Box*> tracks_of(fx::Box& moov, const std::string& handler) {
  std::vector<fx::Box*> found;
  for (auto& c : moov.children)
    if (c.type == "trak" && fx::handler_of(c) == handler) found.push_back(&c);
  return found;
}

// The first edit's segment duration of a track, in the movie's time scale.
bool set_edit_length(fx::Box& trak, std::uint32_t length) {
  fx::Box* elst = fx::box_at(trak, {"edts", "elst"});
  if (!elst || elst->body.size() < 12 || elst->body[0] != 0) return false;
  fx::put_u32_at(elst->body, 8, length);
  return true;
}

// Phone layouts of the picture's times: signed offsets counted from the
// first picture's decode time, and an edit from media time 0.
bool offsets_from_the_first_picture(fx::Box& video) {
  std::int32_t first = 0;
  return fx::set_composition_offsets(video,
                                     [&](std::size_t k, std::int32_t old) {
                                       if (k == 0) first = old;
                                       return old - first;
                                     }) &&
         fx::set_edit_media_time(video, 0);
}

// The movie's and a track's durations, in the movie's time scale.
bool set_durations(fx::Box& moov, fx::Box& trak, std::uint32_t length) {
  fx::Box* mvhd = fx::child_box(moov, "mvhd");
  fx::Box* tkhd = fx::child_box(trak, "tkhd");
  if (!mvhd || !tkhd || mvhd->body[0] != 0 || tkhd->body[0] != 0) return false;
  fx::put_u32_at(mvhd->body, 16, length);
  fx::put_u32_at(tkhd->body, 20, length);
  return true;
}

// The sample description entry of a track's first description.
fx::Box* description_of(fx::Box& trak) { return fx::box_at(trak, {"mdia", "minf", "stbl", "stsd"}); }

// The durations of a track's samples, one a sample, from its "stts".
std::vector<std::uint32_t> sample_durations(fx::Box& trak) {
  std::vector<std::uint32_t> durations;
  fx::Box* stts = fx::box_at(trak, {"mdia", "minf", "stbl", "stts"});
  if (!stts || stts->body.size() < 8) return durations;
  const std::uint32_t runs = fx::get_u32(stts->body, 4);
  for (std::uint32_t r = 0; r < runs && stts->body.size() >= 16 + 8 * std::size_t{r}; ++r)
    durations.insert(durations.end(), fx::get_u32(stts->body, 8 + 8 * r), fx::get_u32(stts->body, 12 + 8 * r));
  return durations;
}

// A track's samples given these durations (one run each), its media the
// length `media` (nothing: their sum), and its track header `length` in
// the movie's time scale. No edit list: the track shows its media as it is.
bool lay_out_samples(fx::Box& trak, const std::vector<std::uint32_t>& durations, std::optional<std::uint32_t> media,
                     std::uint32_t length) {
  fx::Box* stts = fx::box_at(trak, {"mdia", "minf", "stbl", "stts"});
  fx::Box* mdhd = fx::box_at(trak, {"mdia", "mdhd"});
  fx::Box* tkhd = fx::child_box(trak, "tkhd");
  if (!stts || !mdhd || !tkhd || mdhd->body[0] != 0 || tkhd->body[0] != 0) return false;
  std::string runs;
  std::uint32_t sum = 0;
  for (auto d : durations) {
    runs += fx::u32(1) + fx::u32(d);
    sum += d;
  }
  stts->body = fx::u32(0) + fx::u32(static_cast<std::uint32_t>(durations.size())) + runs;
  fx::put_u32_at(mdhd->body, 16, media.value_or(sum));
  fx::put_u32_at(tkhd->body, 20, length);
  std::erase_if(trak.children, [](const fx::Box& b) { return b.type == "edts"; });
  return true;
}

// The movie's time scale and length.
bool set_movie_time(fx::Box& moov, std::uint32_t scale, std::uint32_t length) {
  fx::Box* mvhd = fx::child_box(moov, "mvhd");
  if (!mvhd || mvhd->body[0] != 0) return false;
  fx::put_u32_at(mvhd->body, 12, scale);
  fx::put_u32_at(mvhd->body, 16, length);
  return true;
}

const std::vector<std::string> b_frames = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-bf", "2"};


std::vector<std::string> picture(const std::string& rate, double seconds) {
  return {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=" + rate + ":duration=" + std::to_string(seconds)};
}
std::vector<std::string> tone(double seconds, int rate = 48000) {
  return {"-f", "lavfi", "-i", "sine=sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds)};
}

// A phone's MP4 (brand 3gp5, no edit lists): H.264 at 60 frames a second
// with keyframes at 0 and 1.0 s, AAC at 48 kHz whose last packet starts at
// 1.3013 s, past the movie's end. The movie and the picture say 1.300 s,
// the sound track 1.322 s.
bool sound_declared_past_the_movie(const fs::path& p) {
  return make_clip_at(p, joined({picture("60", 1.3), tone(1.3),
                                 {"-c:v", "libx264", "-preset", "ultrafast", "-g", "60", "-keyint_min", "60",
                                  "-sc_threshold", "0", "-bf", "0", "-c:a", "aac", "-brand", "3gp5"}})) &&
         edit_index(p, [](fx::Box& moov) {
           auto video = tracks_of(moov, "vide");
           auto sound = tracks_of(moov, "soun");
           if (video.size() != 1 || sound.size() != 1) return false;
           const auto pictures = sample_durations(*video.front());
           const std::vector<std::uint32_t> packets(sample_durations(*sound.front()).size(), 1024);
           return set_movie_time(moov, 1000, 1300) && lay_out_samples(*video.front(), pictures, std::nullopt, 1300) &&
                  lay_out_samples(*sound.front(), packets, std::nullopt, 1322);
         });
}

// A Google phone's clip: its picture track's media (at 1/90000) stops where
// its last picture (8.3 ms long) begins, and the movie (at 1/10000) says
// it ends a few microseconds before that picture starts; no edit lists.
// With a second picture track of two stills, as a "top shot" clip has.
bool last_picture_past_the_movie_end(const fs::path& p, bool stills) {
  std::vector<std::string> args = picture("30", 1.8);
  if (stills) args = joined({args, {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=1:duration=2"}});
  args = joined({args, {"-map", "0:v", "-c:v", "libx264", "-preset", "ultrafast", "-g", "15", "-bf", "0",
                        "-video_track_timescale", "90000"}});
  if (stills) args = joined({args, {"-map", "1:v", "-c:v:1", "mjpeg"}});
  return make_clip_at(p, args) && edit_index(p, [stills](fx::Box& moov) {
           auto video = tracks_of(moov, "vide");
           if (video.size() != (stills ? 2u : 1u)) return false;
           auto pictures = sample_durations(*video[0]);
           if (pictures.size() < 2) return false;
           pictures.back() = 750;
           std::uint32_t last_start = 0;
           for (std::size_t k = 0; k + 1 < pictures.size(); ++k) last_start += pictures[k];
           const auto movie = static_cast<std::uint32_t>(std::uint64_t{last_start} * 10000 / 90000);
           if (!set_movie_time(moov, 10000, movie) || !lay_out_samples(*video[0], pictures, last_start, movie))
             return false;
           if (!stills) return true;
           // Two stills, the second shown until the pictures' media ends.
           auto still = sample_durations(*video[1]);
           fx::Box* mdhd = fx::box_at(*video[1], {"mdia", "mdhd"});
           if (still.size() != 2 || !mdhd) return false;
           const std::uint32_t scale = fx::get_u32(mdhd->body, 12);
           still.back() = static_cast<std::uint32_t>(std::uint64_t{last_start} * scale / 90000) - still.front();
           return lay_out_samples(*video[1], still, std::nullopt, movie);
         });
}

struct Kind {
  const char* name;
  const char* file;
  std::function<bool(const fs::path&)> make;
};
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

// ffmpeg's timecode track, one sample that spans the whole clip, made a
// camera's data track of a kind no reader knows.
bool one_data_sample_spanning_the_clip(const fs::path& p) {
  return make_clip_at(p, joined({picture("30000/1001", 8), tone(8), b_frames,
                                 {"-c:a", "aac", "-timecode", "10:00:00:00"}})) &&
         edit_index(p, [](fx::Box& moov) {
           auto timecode = tracks_of(moov, "tmcd");
           if (timecode.empty()) return false;
           fx::Box* hdlr = fx::box_at(*timecode.front(), {"mdia", "hdlr"});
           fx::Box* stsd = description_of(*timecode.front());
           if (!hdlr || hdlr->body.size() < 12 || !stsd || stsd->body.size() < 16) return false;
           hdlr->body.replace(8, 4, "meta");
           stsd->body.replace(12, 4, "fdsc");
           return true;
         });
}

class CameraKind : public ::testing::TestWithParam<Kind> {};

TEST_P(CameraKind, EveryPartIsKeptAndShowsItsCut) {
  support::TempDir dir;
  const auto source = dir / GetParam().file;
  ASSERT_TRUE(GetParam().make(source));
  expect_three_parts_right(source);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CameraKind,
    ::testing::Values(
        // A phone's time base, pictures at irregular intervals, B-frames:
        // the part's end is set in the time base the muxer really uses.
        Kind{"phone_time_base_irregular_frames", "vfr.mp4",
             [](const fs::path& p) {
               return make_clip_at(p, joined({picture("30", 6), tone(6),
                                      {"-vf", "select='not(eq(mod(n\\,4)\\,1))'", "-fps_mode", "vfr"}, b_frames,
                                      {"-c:a", "aac", "-video_track_timescale", "600"}}));
             }},
        // Cut by a tool at a picture that is no keyframe: an edit list
        // hides the head of both tracks.
        Kind{"edit_list_trims_the_head", "trimmed.mov",
             [](const fs::path& p) {
               const auto whole = p.parent_path() / "whole.mov";
               return make_clip_at(whole, joined({picture("30", 6), tone(6), b_frames,
                                          {"-c:a", "aac", "-video_track_timescale", "600"}})) &&
                      make_clip_at(p, {"-ss", "0.7", "-i", whole.string(), "-c", "copy"});
             }},
        // The edit list ends a frame before the last sample: its last
        // picture, which B-frames shown before it are decoded from, is
        // never shown.
        Kind{"edit_list_hides_the_last_picture", "hidden.mp4",
             [](const fs::path& p) {
               return make_clip_at(p, joined({picture("30", 4), tone(4), b_frames, {"-c:a", "aac"}})) &&
                      edit_index(p, [](fx::Box& moov) {
                        auto video = tracks_of(moov, "vide");
                        return !video.empty() && set_edit_length(*video.front(), 4000 - 34);
                      });
             }},
        // A super slow motion phone's layout: its edit hides its last
        // picture at a whole millisecond, and the part to the end starts
        // at a keyframe a third of a millisecond past one (1.8333 s): the
        // part's end falls between the movie's ticks.
        Kind{"last_picture_hidden_at_a_whole_millisecond", "slow.mp4",
             [](const fs::path& p) {
               return make_clip_at(p, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=4.0333", "-c:v",
                               "libx264", "-preset", "ultrafast", "-g", "55", "-keyint_min", "55", "-sc_threshold",
                               "0", "-bf", "2", "-video_track_timescale", "90000"}) &&
                      edit_index(p, [](fx::Box& moov) {
                        auto video = tracks_of(moov, "vide");
                        return video.size() == 1 && set_edit_length(*video.front(), 4000) &&
                               set_durations(moov, *video.front(), 4000);
                      });
             }},
        // A phone's clip of five pictures: the offsets most negative in
        // the table's last two entries, where ffmpeg's reader doesn't
        // count them, and the picture shown last hidden by the edit.
        Kind{"five_pictures_decoded_after_they_are_shown", "five.mov",
             [](const fs::path& p) {
               return make_clip_at(p, joined({picture("30", 0.16), tone(0.16, 44100),
                                      {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "3", "-b_strategy", "0",
                                       "-g", "30", "-c:a", "aac", "-video_track_timescale", "600"}})) &&
                      edit_index(p, [](fx::Box& moov) {
                        auto video = tracks_of(moov, "vide");
                        return video.size() == 1 && offsets_from_the_first_picture(*video.front()) &&
                               set_edit_length(*video.front(), 107);
                      });
             }},
        // Sound that starts 0.188 s after the picture, as a thermal
        // camera's, and ends before it.
        Kind{"sound_after_the_picture", "late.mp4",
             [](const fs::path& p) {
               const auto video = p.parent_path() / "video.mp4", sound = p.parent_path() / "sound.m4a";
               return make_clip_at(video, joined({picture("30", 6), b_frames, {"-video_track_timescale", "600"}})) &&
                      make_clip_at(sound, joined({tone(5.7, 44100), {"-c:a", "aac"}})) &&
                      make_clip_at(p, {"-i", video.string(), "-itsoffset", "0.188", "-i", sound.string(), "-map", "0:v",
                               "-map", "1:a", "-c", "copy"});
             }},
        // A second video track of a still a second, the last shown for
        // half its sample's length.
        Kind{"second_track_of_stills", "stills.mp4",
             [](const fs::path& p) {
               return make_clip_at(p, joined({picture("25", 4),
                                              {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=1:duration=4"}, tone(4),
                                      {"-map", "0:v", "-map", "1:v", "-map", "2:a", "-c:v:0", "libx264", "-preset",
                                       "ultrafast", "-g", "12", "-bf:v:0", "2", "-c:v:1", "mjpeg", "-bf:v:1", "0",
                                       "-c:a", "aac"}})) &&
                      edit_index(p, [](fx::Box& moov) {
                        auto video = tracks_of(moov, "vide");
                        return video.size() == 2 && set_edit_length(*video[1], 3500);
                      });
             }},
        // A timecode track whose frames field says 29 at 30000/1001, as
        // action cameras write it.
        Kind{"timecode_frames_field_29", "tc29.mov",
             [](const fs::path& p) {
               return make_clip_at(p, joined({picture("30000/1001", 12), tone(12),
                                      {"-c:v", "libx264", "-preset", "ultrafast", "-g", "15", "-bf", "2", "-c:a", "aac",
                                       "-timecode", "19:26:48:04"}})) &&
                      edit_index(p, [](fx::Box& moov) {
                        auto timecode = tracks_of(moov, "tmcd");
                        fx::Box* stsd = timecode.empty() ? nullptr : description_of(*timecode.front());
                        constexpr std::size_t frames_at = 8 + 32;  // entry header, then the frames byte
                        if (!stsd || stsd->body.size() <= frames_at || stsd->body[frames_at] != 30) return false;
                        stsd->body[frames_at] = 29;
                        return true;
                      });
             }},
        // A camera's data track of one sample that spans the whole clip.
        Kind{"one_data_sample_spanning_the_clip", "data.mov", one_data_sample_spanning_the_clip},
        // A phone's sound track that says it lasts longer than its movie:
        // a part to the end says what the source says.
        Kind{"sound_declared_past_the_movie", "phone.mp4", sound_declared_past_the_movie},
        // A phone's last picture a few microseconds past its movie's end:
        // a part to the end holds it, as the clip does.
        Kind{"last_picture_past_the_movie_end", "PXL_0001.mp4",
             [](const fs::path& p) { return last_picture_past_the_movie_end(p, false); }},
        Kind{"last_picture_past_the_movie_end_beside_stills", "PXL_0002.mp4",
             [](const fs::path& p) { return last_picture_past_the_movie_end(p, true); }},
        // A variable frame rate that drops the picture before each
        // keyframe: a part's last picture is shown until the cut's end,
        // longer than the part's track holds it, and the cut's sound stays.
        Kind{"a_picture_missing_before_each_keyframe", "gaps.mov",
             [](const fs::path& p) {
               return make_clip_at(p, joined({picture("30", 6), tone(6),
                                      {"-vf", "select='not(eq(mod(n\\,30)\\,29))'", "-fps_mode", "vfr", "-c:v",
                                       "libx264", "-preset", "ultrafast", "-g", "29", "-keyint_min", "29",
                                       "-sc_threshold", "0", "-bf", "2", "-c:a", "aac", "-video_track_timescale",
                                       "600"}}));
             }},
        // Sound that runs on half a second past the last picture.
        Kind{"sound_past_the_last_picture", "long_sound.mov",
             [](const fs::path& p) {
               return make_clip_at(p, joined({picture("25", 5), tone(5.5), b_frames, {"-c:a", "aac"}}));
             }},
        // Pictures dropped at irregular intervals, the first two among
        // them: the picture starts after the sound, where the source says.
        Kind{"the_first_pictures_dropped", "drops.mov",
             [](const fs::path& p) {
               return make_clip_at(p, joined({picture("30", 6), tone(6),
                                      {"-vf",
                                       "select='gte(n\\,2)*not(eq(mod(n\\,11)\\,4))*not(eq(mod(n\\,13)\\,6))'",
                                       "-fps_mode", "vfr", "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-bf",
                                       "2", "-c:a", "aac", "-video_track_timescale", "600"}}));
             }},
        // Pictures dropped at random between B-frames: the last picture of
        // a part is shown until the cut's end, however long the gap, and
        // the track's media lasts until there.
        Kind{"pictures_dropped_at_random", "random.mov",
             [](const fs::path& p) {
               return make_clip_at(p, joined({picture("30", 8), tone(8, 44100),
                                      {"-vf", "select='gt(random(0)\\,0.15)'", "-fps_mode", "vfr", "-c:v", "libx264",
                                       "-preset", "ultrafast", "-g", "30", "-bf", "3", "-c:a", "aac",
                                       "-video_track_timescale", "600"}}));
             }},
        // HEVC with pictures dropped at random, cut by a tool: its edit
        // list runs on past its last picture's frame, which the source
        // shows as long as it shows any picture.
        Kind{"dropped_pictures_cut_by_a_tool", "cut.mov",
             [](const fs::path& p) {
               const auto whole = p.parent_path() / "whole.mov";
               return make_clip_at(whole, joined({picture("30", 8), tone(8, 44100),
                                          {"-vf", "select='gt(random(0)\\,0.15)'", "-fps_mode", "vfr", "-c:v",
                                           "libx265", "-x265-params", "log-level=none", "-g", "30", "-bf", "3",
                                           "-tag:v", "hvc1", "-c:a", "aac", "-video_track_timescale", "600"}})) &&
                      make_clip_at(p, {"-ss", "0.53", "-i", whole.string(), "-c", "copy"});
             }},
        // Long-GOP MPEG-2 4:2:2, interlaced, with open GOPs and four mono
        // PCM tracks, written by ffmpeg's MXF muxer: a part starts with the
        // leading pictures of its keyframe, which no edit list can hide.
        Kind{"long_gop_mpeg2_mxf", "clip.mxf", [](const fs::path& p) {
               return make_clip_at(p, joined({{"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25:duration=6"}, tone(6),
                                      {"-filter_complex", "[1:a]asplit=4[a1][a2][a3][a4]", "-map", "0:v", "-map",
                                       "[a1]", "-map", "[a2]", "-map", "[a3]", "-map", "[a4]", "-c:v", "mpeg2video",
                                       "-pix_fmt", "yuv422p", "-g", "12", "-bf", "2", "-flags", "+ildct+ilme", "-top",
                                       "1", "-b:v", "30M", "-c:a", "pcm_s16le"}}));
             }}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// A part to the end of a clip whose sound says it lasts past the movie
// may say what the clip says, and no more: a movie or a sound track that
// says it lasts twice as long still fails.
TEST(CameraKind, APartToTheEndSaysNoMoreThanItsClip) {
  support::TempDir dir;
  const auto source = dir / "phone.mp4";
  ASSERT_TRUE(sound_declared_past_the_movie(source));
  testing_export::expect_altered_parts_fail(source, 0.5, 1.3,
                                            {{"movie_lasts_twice", "The part says it lasts 2.6"},
                                             {"sound_track_lasts_twice", "Audio track 2 says it lasts 2.6"}});
}

// Clips whose file type box ffmpeg's QuickTime writer would write
// otherwise: every part carries the source's whole box, first in the file.
class FileTypeKind : public ::testing::TestWithParam<Kind> {};

TEST_P(FileTypeKind, EveryPartCarriesTheSourcesFileType) {
  support::TempDir dir;
  const auto source = dir / GetParam().file;
  ASSERT_TRUE(GetParam().make(source));
  const std::string wanted = fx::first_top_level_box(support::read_file(source), "ftyp");
  ASSERT_NE(wanted, "");
  expect_three_parts_right(source, 0, [&](const fs::path& part) {
    EXPECT_EQ(support::read_file(part).substr(0, wanted.size()), wanted);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FileTypeKind,
    ::testing::Values(
        // An MP4 with a timecode track: brand mp42 and four compatible
        // brands, longer than the QuickTime writer's box with its padding,
        // so the first chunks of the part's media data move to make room.
        Kind{"an_mp4_with_a_longer_brand_list", "clip.mp4",
             [](const fs::path& p) {
               return make_clip_at(p, joined({picture("25", 4), tone(4),
                                              {"-c:v", "libx264", "-preset", "ultrafast", "-g", "12", "-bf", "2",
                                               "-c:a", "aac", "-timecode", "10:00:00:00", "-brand", "mp42"}}));
             }},
        // A camera's MOV: its own minor version and a brand of its own,
        // where ffmpeg writes "qt  " with version 0x200 and the padding.
        Kind{"a_mov_with_the_cameras_version", "C0001.MOV", [](const fs::path& p) {
               if (!make_clip_at(p, joined({picture("25", 4), tone(4),
                                            {"-c:v", "libx264", "-preset", "ultrafast", "-g", "12", "-bf", "2",
                                             "-c:a", "pcm_s16le", "-timecode", "10:00:00:00"}})))
                 return false;
               // ftyp (20) and wide (8) become one ftyp of 28 bytes: no sample moves.
               auto bytes = support::read_file(p);
               if (bytes.compare(4, 4, "ftyp") != 0 || bytes.compare(24, 4, "wide") != 0) return false;
               bytes.replace(0, 28, fx::box("ftyp", std::string("qt  ") + fx::u32(0x20050300) + "qt  CAEPpana"));
               support::write_file(p, bytes);
               return true;
             }}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// Parts of a second from clips whose data track lasts the whole clip.
class ShortPartKind : public ::testing::TestWithParam<Kind> {};

TEST_P(ShortPartKind, EveryShortPartIsKeptAndSaysItsLength) {
  support::TempDir dir;
  const auto source = dir / GetParam().file;
  ASSERT_TRUE(GetParam().make(source));
  expect_short_parts_right(source, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ShortPartKind,
    ::testing::Values(
        Kind{"one_data_sample_spanning_the_clip", "data.mov", one_data_sample_spanning_the_clip},
        // An action camera's 'fdsc' track as a GoPro MAX writes it: hundreds
        // of samples at the clip's start, the last lasting the whole clip,
        // beside its telemetry of a sample a second.
        Kind{"data_samples_all_at_the_start", "GS010001.MP4",
             [](const fs::path& p) {
               const auto plain = p.parent_path() / "plain.mp4";
               if (!make_clip_at(plain, joined({picture("30000/1001", 8), tone(8),
                                                {"-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-bf", "0",
                                                 "-c:a", "aac", "-timecode", "15:44:35:10"}})))
                 return false;
               const auto problem = fx::make_action_camera(plain, p, fx::FdscTiming::all_at_the_start);
               EXPECT_EQ(problem, "");
               return problem.empty();
             }}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// The timecode track whose frames field was written rounded down counts
// every picture and splits its seconds at 30, as the camera's clock and
// ffmpeg read it: a part from its middle starts where the source reads.
TEST(CameraKind, ATimecodeWrittenRoundedDownReadsAsTheCameraMeantIt) {
  support::TempDir dir;
  const auto source = dir / "tc29.mov";
  ASSERT_TRUE(make_clip_at(source, joined({picture("30000/1001", 6), tone(6),
                                   {"-c:v", "libx264", "-preset", "ultrafast", "-g", "15", "-sc_threshold", "0",
                                    "-c:a", "aac", "-timecode", "19:26:48:04"}})));
  ASSERT_TRUE(edit_index(source, [](fx::Box& moov) {
    auto timecode = tracks_of(moov, "tmcd");
    fx::Box* stsd = timecode.empty() ? nullptr : description_of(*timecode.front());
    if (!stsd || stsd->body.size() <= 40) return false;
    stsd->body[40] = 29;
    return true;
  }));
  support::TempDir out;
  auto r = export_::export_part(app::Handle{}, PartJob{"p", source.string(), 1.2, 3, ""}, out.path.string(), 0);
  ASSERT_TRUE(r.ok) << summary(r);
  EXPECT_TRUE(r.timecode_checked);
  // The cut starts on the keyframe at 1.001 s: 30 pictures after 19:26:48:04.
  EXPECT_NEAR(r.cut_start, 1.001, 0.0005);
  EXPECT_EQ(r.start_tc, "19:26:49:04");
}

// A motion photo's second picture track: one still of half a second. A
// part that holds it shows it as long as the clip does, not until the
// part's end; a part after it is refused, since a copy would carry the
// still into it.
TEST(CameraKind, AStillOfHalfASecondEndsWhereTheClipEndsIt) {
  support::TempDir dir;
  const auto source = dir / "motion.mp4";
  ASSERT_TRUE(make_clip_at(source, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-f", "lavfi",
                                    "-i", "testsrc=size=160x120:rate=2:duration=0.5", "-map", "0:v", "-map", "1:v",
                                    "-c:v", "libx264", "-preset", "ultrafast", "-g", "15", "-bf", "2"}));
  testing_export::expect_parts_right(source, {{"holding the still", 0, 0.7}, {"to the still's end", 0.2, 0.9}});
  support::TempDir out;
  auto r = export_::export_part(app::Handle{}, PartJob{"p", source.string(), 1, 2, ""}, out.path.string(), 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "This clip's picture track 2 shows nothing after 0.500 s, and the part starts at 1.000 s: ffmpeg "
                     "would carry its last picture into the part, where the clip shows none. No part was written.");
  EXPECT_TRUE(fs::is_empty(out.path));
}

// A phone's marker of the still picture's time: a data track of one
// sample lasting one tick, behind an empty edit. The part that holds it
// keeps it at its own time, shown for its tick; a part before it keeps
// the track, without a sample, as the cut has none.
TEST(CameraKind, AMarkerOfOneTickKeepsItsTime) {
  support::TempDir dir;
  const auto source = dir / "marker.mov";
  ASSERT_TRUE(make_clip_at(source, joined({picture("30", 3), tone(3),
                                   {"-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-bf", "2", "-c:a", "aac",
                                    "-video_track_timescale", "600", "-timecode", "10:00:00:00"}})));
  ASSERT_TRUE(edit_index(source, [](fx::Box& moov) {
    auto timecode = tracks_of(moov, "tmcd");
    return !timecode.empty() && fx::make_marker(*timecode.front(), 2200);
  }));
  const auto markers = [](const std::string& file) {
    std::string listed;
    support::run({support::ffprobe().string(), "-v", "error", "-select_streams", "d", "-show_entries",
                  "packet=pts_time,flags", "-of", "csv=p=0", file},
                 &listed);
    return listed;
  };
  const struct {
    double in, out;
    const char* marker;
  } cases[] = {{2.1, 3, "0.200000,K_\n"}, {0.5, 1.5, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    support::TempDir out;
    auto r = export_::export_part(app::Handle{}, PartJob{"p", source.string(), c.in, c.out, ""}, out.path.string(), 0);
    ASSERT_TRUE(r.ok) << summary(r);
    ASSERT_TRUE(r.output);
    EXPECT_EQ(markers(*r.output), c.marker);
    ASSERT_EQ(r.checks.size(), 3u);
    EXPECT_EQ(r.checks[2].packets, c.marker[0] ? 1u : 0u);
  }
}

// A tool's export of a phone's clip: the first picture decoded (a
// keyframe its sync table leaves out) is shown after the pictures decoded
// next, 0.39 s earlier than ffmpeg would write them, and the edit starts
// among those. ffmpeg reads its pictures 0.415 s earlier than its index
// shows them, and its sound where the index has it; its proof, reading
// both files the same way, would keep the parts from its start. Every
// part would come out of step, so none is written, and the reason says so.
TEST(CameraKind, PicturesReadAwayFromTheirIndexAreRefused) {
  support::TempDir dir;
  const auto source = dir / "exported.mov";
  ASSERT_TRUE(make_clip_at(source, joined({picture("30", 4), tone(4),
                                   {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "3", "-b_strategy", "0", "-g",
                                    "30", "-c:a", "aac", "-video_track_timescale", "600"}})));
  ASSERT_TRUE(edit_index(source, [](fx::Box& moov) {
    auto video = tracks_of(moov, "vide");
    if (video.size() != 1 || !offsets_from_the_first_picture(*video.front())) return false;
    fx::set_composition_offsets(*video.front(), [](std::size_t k, std::int32_t old) { return k >= 1 ? old - 233 : old; });
    fx::Box* stss = fx::box_at(*video.front(), {"mdia", "minf", "stbl", "stss"});
    if (!stss || stss->body.size() < 16) return false;
    fx::put_u32_at(stss->body, 8, fx::get_u32(stss->body, 12));
    return fx::set_edit_media_time(*video.front(), 178);
  }));
  for (const auto& [in, out_point] : {std::pair{0.0, 1.0}, std::pair{2.5, 4.0}}) {
    support::TempDir out;
    auto r = export_::export_part(app::Handle{}, PartJob{"p", source.string(), in, out_point, ""}, out.path.string(), 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "ffmpeg reads this clip's pictures 0.415 s earlier than its own index shows them; a part would "
                       "show them at other times than the clip does. No part was written.");
    EXPECT_TRUE(fs::is_empty(out.path));
  }
}

// ---- The real files of ../shared/media ---------------------------------------

class SharedMediaClip : public ::testing::TestWithParam<const char*> {};

TEST_P(SharedMediaClip, EveryPartIsKeptAndShowsItsCut) {
  const auto source = support::shared_media(GetParam());
  if (!source) GTEST_SKIP() << "../shared/media is absent";
  const auto before = support::file_digest(*source);
  expect_three_parts_right(*source);
  EXPECT_EQ(support::file_digest(*source), before);
}

// Every file of the folder that holds video. None is refused: a file
// whose video can be decoded only from its start (freeMXF: one sequence
// header, no index table) gives parts from its start.
std::string file_test_name(const ::testing::TestParamInfo<const char*>& info) {
  std::string name;
  for (const char* c = info.param; *c && *c != '.'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, SharedMediaClip,
                         ::testing::Values("Sony_ILCE-7M3_A7M3.mts", "VideoAndTimecodeTrack_29_97i_Start-00-00-00-00.mov",
                                           "d10_qt_klv_sample.mxf", "flir_thermal.mp4", "freeMXF-mxf1.mxf",
                                           "gopro_max_heromode.mp4", "iphone6_with-gps.mov",
                                           "iphone_hevc_edit_list.mp4", "iphone13pro_live_photo.mov",
                                           "iphone14pro_hdr_5_pictures.mov", "samsung_slow_motion.mp4",
                                           "samsung_super_slow_motion.mp4"),
                         file_test_name);

// Parts of a second and a half, under a fifth of the clip, of the files
// whose data track lasts the whole clip (a GoPro's 'fdsc').
class SharedMediaShortPart : public ::testing::TestWithParam<const char*> {};

TEST_P(SharedMediaShortPart, EveryShortPartIsKeptAndSaysItsLength) {
  const auto source = support::shared_media(GetParam());
  if (!source) GTEST_SKIP() << "../shared/media is absent";
  expect_short_parts_right(*source, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Files, SharedMediaShortPart, ::testing::Values("gopro_max_heromode.mp4"), file_test_name);

// Parts of real phone clips that need more than the three above: the end
// of a clip whose edit hides its last picture, from a keyframe that lies
// between the movie's ticks; a Live Photo's parts with and without the
// marker of the still picture's time; a motion photo's parts with its
// still, and to its end, where its last picture starts as its movie ends.
TEST(SharedMediaClip, PhonePartsAreKeptAndShowTheirCut) {
  const struct {
    const char* file;
    std::vector<testing_export::Range> ranges;
  } cases[] = {{"samsung_super_slow_motion.mp4", {{"from 12 s to the end", 12, 14.5}, {"its last 0.6 s", 13.9, 14.5}}},
               {"iphone13pro_live_photo.mov", {{"with the marker", 1.2, 1.9}, {"before the marker", 0.2, 0.8}}},
               {"pixel_motion_photo.mp4",
                {{"with the still", 0, 0.7}, {"to the still's end", 0.3, 0.9}, {"to the clip's end", 0.2, 2.2}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto source = support::shared_media(c.file);
    if (!source) GTEST_SKIP() << "../shared/media is absent";
    testing_export::expect_parts_right(*source, c.ranges);
  }
}

// Clips no part of which (from these points) can be written by a stream
// copy: none is, and the reason is true of the clip. ffmpeg reads the first
// clip's pictures 0.349 s before where its edit list puts them (GStreamer
// follows the edit list); the second's still of 0.467 s shows nothing
// after it, where a copy would carry it into the part.
TEST(SharedMediaClip, ClipsACopyCantCutAreRefused) {
  const struct {
    const char* file;
    double in, out;
    const char* error;
  } cases[] = {{"edit_before_first_sync.mp4", 1.5, 2.5, "ffmpeg reads this clip's pictures 0.349 s earlier"},
               {"pixel_motion_photo.mp4", 1.2, 1.8, "This clip's picture track 2 shows nothing after 0.467 s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto source = support::shared_media(c.file);
    if (!source) GTEST_SKIP() << "../shared/media is absent";
    support::TempDir out;
    auto r = export_::export_part(app::Handle{}, PartJob{"p", source->string(), c.in, c.out, ""}, out.path.string(), 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.value_or("").rfind(c.error, 0), 0u) << summary(r);
    EXPECT_TRUE(fs::is_empty(out.path));
  }
}

}  // namespace
