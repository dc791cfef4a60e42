// What a track's sample tables say of its samples' times, where a reader
// of the file is known to read them otherwise.
#pragma once

#include "base/result.h"
#include "mov/box.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace mov {

// How many seconds ffmpeg's reader hands some picture's decode time after
// its presentation time, over the file's video tracks; 0 for none. That
// reader moves every decode time back by the largest negative composition
// offset, but leaves the table's last two entries out of the reckoning
// (they are often damaged); a clip whose most negative offsets stand only
// there (a phone's clip of five pictures) then has pictures decoded after
// they are shown, and ffmpeg's writer moves those to other times.
double picture_decode_lead(const std::vector<Node>& moov);
Result<double> picture_decode_lead(const std::string& path);

// When the movie shows the samples of its video tracks at the given
// places in the file, in seconds: each one's decode time and composition
// offset through its track's edit (one edit of its media at rate 1,
// perhaps after a delay). A track with another edit list, or with tables
// that don't agree, is left out.
struct ShownTimes {
  std::map<std::uint64_t, double> at;
  // How long after its edit starts a track's first picture that starts
  // there or later does (the longest of any track): an edit that starts
  // inside a picture shows that picture's rest first, which a reader may
  // leave out.
  double inside_first_picture = 0;
};
ShownTimes shown_times(const std::vector<Node>& moov, const std::set<std::uint64_t>& places);

}  // namespace mov
