// What a written part shows and plays, read by ffmpeg and ffprobe alone:
// its pictures against the source's pictures of the cut, its sound
// against the source's sound, and the three parts every kind of clip is
// cut into by the tables of real kinds of clip.
#pragma once

#include "export/records.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testing_export {

// A part's result as one line of JSON, for failure messages.
std::string summary(const export_::PartResult& r);

// A part to cut, from `in` to `out` seconds.
struct Range {
  const char* name;
  double in, out;
};

// What a test asks of each part besides (its file, while it exists).
using PartCheck = std::function<void(const std::filesystem::path& part)>;

// Each part is kept, shows exactly the source's pictures of its cut, says
// it lasts as long, and its first `sound_streams` uncompressed sound
// streams play exactly the source's sound of the cut.
void expect_parts_right(const std::filesystem::path& source, const std::vector<Range>& ranges, int sound_streams = 0,
                        const PartCheck& also = nullptr);

// The start, the middle and the end of the clip.
void expect_three_parts_right(const std::filesystem::path& source, int sound_streams = 0,
                              const PartCheck& also = nullptr);

// Parts of `length` seconds, less than a fifth of the clip, at its start,
// its middle and its end. A camera's data sample may last the whole clip:
// a part that said so would lose its picture and sound in GStreamer, which
// takes a track of a fifth of its movie or less for a preview.
void expect_short_parts_right(const std::filesystem::path& source, double length);

}  // namespace testing_export
