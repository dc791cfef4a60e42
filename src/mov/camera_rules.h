// The rules behind apply_camera_boxes, one file each; internal to the module.
#pragma once

#include "base/result.h"
#include "mov/box.h"
#include "mov/camera_boxes.h"

#include <string>
#include <string_view>

namespace mov {

// Appends a change text, filling its {} with `arg` (handler text or type).
void note(ChangeList& changes, std::string_view text, std::string_view arg);

// The track rules, in order, for a pair of tracks of equal handler type;
// `h` is the handler text.
void restore_track(const Node& source_trak, Node& part_trak, const std::string& h, ChangeList& changes);

// A data track of the source (not picture, not sound) that the part holds
// without its sample description: ffmpeg copies the samples of a track
// whose sample entry it doesn't know, but writes it with an empty
// description and a handler of its own.
bool lost_its_description(const Node& source_trak, const Node& part_trak);
// Gives such a track back the source's sample description, handler and
// media header; `h` is the source's handler text. The usual track rules
// and the proof of its samples follow as for any track.
void restore_lost_track(const Node& source_trak, Node& part_trak, const std::string& h, ChangeList& changes);

// A source integer PCM description of version 1 that means the same as
// the part's version 2 "lpcm" description (stsd payloads given).
bool is_pcm_equivalent(const Node& source_trak, const Node& part_trak, const std::string& source_stsd,
                       const std::string& part_stsd);

// A copy of the source's metadata box with the camera XML replaced.
Result<Node> swap_camera_xml(const Node& meta, const CameraXmlSwap& swap);

}  // namespace mov
