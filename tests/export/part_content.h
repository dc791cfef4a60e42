// What a written part shows and plays, read by ffmpeg and ffprobe alone:
// its pictures against the source's pictures of the cut, its sound
// against the source's sound, and the three parts every kind of clip is
// cut into by the tables of real kinds of clip.
#pragma once

#include "export/records.h"

#include <filesystem>
#include <string>
#include <vector>

namespace testing_export {

// Empty when the part shows a run of the source's pictures that holds
// every picture of the cut and ends with the cut's last one (pictures
// before the cut start may come along where no edit list hides a
// keyframe's leading pictures: they must be the source's own).
std::string shows_the_cut(const std::filesystem::path& source, const std::filesystem::path& part, double cut_start,
                          double cut_end);

// Empty when each of the part's first `sound_streams` sound streams, as a
// player hears it, is one unbroken run of the source's samples that
// starts where the source has them against the part's first picture
// (within a millisecond) and covers the cut. For uncompressed sound.
std::string hears_the_cut(const std::filesystem::path& source, const std::filesystem::path& part, double cut_start,
                          double cut_end, int sound_streams);

// Empty when the part says it lasts until the cut's end, within a frame
// (ffprobe's format duration: what a player trusts).
std::string says_its_length(const std::filesystem::path& source, const std::filesystem::path& part, double cut_start,
                            double cut_end);

// A part's result as one line of JSON, for failure messages.
std::string summary(const export_::PartResult& r);

// ffprobe's format duration of a file.
double duration_of(const std::filesystem::path& file);

// A part to cut, from `in` to `out` seconds.
struct Range {
  const char* name;
  double in, out;
};

// Each part is kept, shows exactly the source's pictures of its cut, says
// it lasts as long, and its first `sound_streams` uncompressed sound
// streams play exactly the source's sound of the cut.
void expect_parts_right(const std::filesystem::path& source, const std::vector<Range>& ranges, int sound_streams = 0);

// The start, the middle and the end of the clip.
void expect_three_parts_right(const std::filesystem::path& source, int sound_streams = 0);

// Parts of `length` seconds, less than a fifth of the clip, at its start,
// its middle and its end. A camera's data sample may last the whole clip:
// a part that said so would lose its picture and sound in GStreamer, which
// takes a track of a fifth of its movie or less for a preview.
void expect_short_parts_right(const std::filesystem::path& source, double length);

}  // namespace testing_export
