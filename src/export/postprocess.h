// What happens to a part around its copy, before it is verified: the
// Panasonic camera XML rewritten for it, the written file recorded, a
// stream-copied QuickTime part given the source's camera boxes and its
// timecode track moved to its own start, and its start and end timecode.
#pragma once

#include "base/result.h"
#include "base/app.h"
#include "export/pipeline.h"
#include "export/records.h"
#include "mov/camera_boxes.h"

#include <optional>
#include <string>

namespace export_ {

// What the steps after the copy add to the pipeline's working values.
struct Finishing {
  app::Handle handle;
  std::string id;  // the part's
  std::optional<mov::CameraXmlSwap> camera_xml;
  bool rebased_timecode = false;  // the part's timecode track was moved to its own start
};

// Before the copy (after a native cut): the camera XML swap of a source
// whose QuickTime metadata holds Panasonic camera XML. A native part is
// recorded as written first, so a failure here deletes it; a stream copy
// that never ran leaves its reserved, empty file to be removed here.
Result<void> prepare_camera_xml(const Working& work, Finishing& finishing, PartResult& result);

// After the copy: output and size, camera boxes and timecode track, the
// start and end timecode texts.
Result<void> finish_written_part(const Working& work, Finishing& finishing, PartResult& result);

// Whether the part carries its source's whole file type box (brand, minor
// version, compatible brands), as the camera wrote it: where ffmpeg's
// QuickTime writer writes it (a MOV, or an MP4 its MP4 writer can't
// write), which names the brand alone. A part ffmpeg's MP4 writer names
// keeps the box that writer gives it.
bool takes_source_file_type(const Working& work);

// The timecode text of source time t (seconds from the clip's first frame).
std::string timecode_text(const std::string& path, const media::Timecode& tc, double t);

// The file's size, 0 when it can't be read.
std::uint64_t file_size(const std::string& path);

}  // namespace export_
