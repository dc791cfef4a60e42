// A file's type box ("ftyp": major brand, minor version, compatible
// brands), and putting a source's in the place of a part's. ffmpeg's
// QuickTime writer, told a brand, writes that brand alone; a part written
// under its source's brand carries the source's whole box.
#pragma once

#include "base/result.h"
#include "mov/box.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mov {

// How a part's head becomes `ftyp` followed by its media: `head` is
// written at the file's start; `moved` (the first chunks of media data, in
// file order, where the longer head needs their bytes) goes to the end of
// the media box, right where the index box now starts, and the chunk
// offsets in `moov` (the part's index, whose box starts at `moov_offset`)
// already point there. Nothing but the head's bytes and the index change:
// every other sample stays where it lies.
struct NewHead {
  std::string head;
  std::string moved;
};
Result<NewHead> head_with_file_type(const std::string& part_path, const std::string& ftyp, std::vector<Node>& moov,
                                    std::uint64_t moov_offset);

}  // namespace mov
