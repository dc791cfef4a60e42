// Giving a stream-copied part its source's camera boxes back: sample
// descriptions, handlers, media headers, data references, languages,
// aperture sizes, track user data, track references and the movie-level
// user data and metadata (with the camera XML), each change named in a
// short text.
#pragma once

#include "base/result.h"
#include "mov/box.h"

#include <optional>
#include <string>
#include <vector>

namespace mov {

// The camera XML exactly as the source's metadata stores it, and the same
// XML rewritten for the part.
struct CameraXmlSwap {
  std::string old_xml;
  std::string new_xml;
};

// One short text per change made (or, for the differences, to be made).
using ChangeList = std::vector<std::string>;

// Edits the part's moov children after the source's. Sound that runs on
// past the picture is ended with it, but not before `sound_at_least`
// seconds of the movie's time (the cut's length). On an error the part's
// list may be partly changed: callers drop it.
Result<ChangeList> apply_camera_boxes(const std::vector<Node>& source, std::vector<Node>& part,
                                      const std::optional<CameraXmlSwap>& swap, double sound_at_least = 0);

// The source's tracks (by place in its list, ascending) that have no
// sample in the part: a stream copy writes no track for them. Each is put
// back empty where it stood, its description kept.
using EmptyTracks = std::vector<std::size_t>;

// Rewrites the part file's index box (which must end the file) and appends
// the source's extra top-level boxes. With `source_file_type` (a part
// written under its source's brand), the part's file type box becomes the
// source's too. An empty list: the file was not opened for writing.
Result<ChangeList> restore_camera_boxes(const std::string& source_path, const std::string& part_path,
                                        const std::optional<CameraXmlSwap>& swap, double sound_at_least = 0,
                                        const EmptyTracks& empty = {}, bool source_file_type = false);

// What a restore would still change of the camera boxes; empty when the
// part carries the source's. How the sound and timecode end against the
// picture is not compared. Never writes.
Result<ChangeList> camera_boxes_differences(const std::string& source_path, const std::string& part_path,
                                            const std::optional<CameraXmlSwap>& swap, bool source_file_type = false);

// Ends each track of a stream-copied part no later than `ends`, by track
// in file order, seconds of the part's own time or nothing. A track whose
// single edit (or edit after a delay) shows it longer is shortened there,
// a picture at the nearest tick and any other track at the first tick not
// before its end; a data or timecode track without an edit whose last
// sample runs on past its end has that sample ended there. The movie's
// length follows. Samples stay: a hidden last picture may be one the
// shown ones are decoded from. True when the part was changed.
Result<bool> end_tracks_at(const std::string& part_path, const std::vector<std::optional<double>>& ends);

// How long a QuickTime file says it lasts, in seconds: its movie header,
// and each track's header in file order (nothing where a header doesn't
// hold a length).
struct DeclaredLengths {
  std::optional<double> movie;
  std::vector<std::optional<double>> tracks;
};
Result<DeclaredLengths> declared_lengths(const std::string& path);

}  // namespace mov
