// The per-part work: one PartJob in, one written part file out.
//
//   prepare_part   probe, cut points, folder, name (reserved), same-file
//                  guard, frame rate and route choice
//   write_part     prepare_part, then the native MXF cut or the stream copy
//   export_part_inner  write_part, then the result fields of the written file
//
// The steps that follow a written part (camera boxes and timecode of a
// QuickTime part, verification) take the Working values write_part hands
// on; see export_part_inner.
#pragma once

#include "base/app.h"
#include "base/json.h"
#include "base/result.h"
#include "export/records.h"
#include "media/records.h"
#include "mxf/clean_range.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace export_ {

// The working values of one part, from the probe to the written file.
// Which file a path named, and its state, when the export began.
struct FileIdentity {
  unsigned long long device = 0, inode = 0;
  long long size = 0, modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct Working {
  std::string source;            // absolute
  std::optional<FileIdentity> source_identity;
  media::ClipInfo clip;          // the source's description
  json::Value probe;             // ffprobe's JSON of the source
  json::Value streams;           // its "streams", an array
  std::size_t video_index = 0;   // position of the first video stream in `streams`
  double time_offset = 0;        // ffprobe's time of the clip's first frame
  bool seekable = true;          // a reader finds a time in it without reading up to it
  double requested_start = 0;
  double requested_end = 0;
  double cut_start = 0;          // seconds from the clip's first frame
  double cut_end = 0;
  double length = 0;             // cut_end - cut_start
  std::optional<mxf::FrameRange> clean_frames;  // the clean range of a native MXF clip
  std::string extension;         // the source's, case kept; "mov" without one
  std::string output;            // the reserved part file, absolute
  double fps = 25;               // the effective frame rate
  bool native = false;           // cut by mxf::cut, not by ffmpeg
  std::vector<std::string> ffmpeg_args;
};

// The frames a native cut takes: the clean range when the clean-range
// search gave one, else the cut in frames at the effective rate.
mxf::FrameRange native_frames(const Working& w);

Result<Working> prepare_part(const app::Handle& handle, const PartJob& part, const std::string& out_dir,
                             PartResult& result, double handles);
Result<Working> write_part(const app::Handle& handle, const PartJob& part, const std::string& out_dir,
                           PartResult& result, double handles);
Result<void> export_part_inner(const app::Handle& handle, const PartJob& part, const std::string& out_dir,
                               PartResult& result, double handles);

}  // namespace export_
