// The records the export engine shares with the page: the job it is sent,
// the result of each part, the proof of each stream and the progress
// report, with their JSON.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "base/strict_json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace export_ {

// One part to export. Times are seconds from the clip's first frame;
// `out_point` is exclusive (the page sends its last kept frame plus one).
struct PartJob {
  std::string id;
  std::string source;
  double in_point = 0;
  double out_point = 0;
  std::string name;  // blank: the engine names the file
};

struct ExportJob {
  std::vector<PartJob> parts;
  std::string out_dir;
  double handles = 0;  // seconds before and after every part
};

// The proof of one stream of a part.
struct StreamCheck {
  std::uint64_t index = 0;
  std::string kind;  // "Video", "Audio", "Timecode" or "Data"
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  bool identical = false;
  bool ok = false;
  std::optional<std::string> note;
};

// The outcome of one part.
struct PartResult {
  std::string id;
  bool ok = false;
  std::optional<std::string> output;
  double cut_start = 0;
  double cut_end = 0;
  std::optional<std::string> start_tc;
  std::optional<std::string> end_tc;
  bool timecode_fixed = false;
  bool camera_data = false;
  bool timecode_checked = false;
  std::vector<StreamCheck> checks;
  std::optional<bool> readable;
  std::optional<std::string> problem;
  std::uint64_t bytes = 0;
  std::optional<std::string> error;
  bool deleted = false;
};

struct Progress {
  std::string id;
  std::string phase;  // "prepare", "copy", "verify" or "done"
  double fraction = 0;
};

json::Value to_json(const StreamCheck& c);
json::Value to_json(const PartResult& r);
json::Value to_json(const Progress& p);
json::Value to_json(const PartJob& p);
json::Value to_json(const ExportJob& j);

// Strict reading of the job the page sends: object or array form, every
// key required, a key given twice refused, unknown keys ignored. The
// failure is the reader's complaint ("missing field `name`", ...), which
// the command bridge puts behind its "invalid args" lead-in.
//
// Only the text form (and a strict_json::Node parsed from it, such as a
// command's `job` argument) can see a key given twice; a parsed json::Value
// has already kept one of them.
Result<ExportJob> read_export_job(std::string_view json_text);
Result<ExportJob> export_job_from_value(const json::Value& job);
Result<ExportJob> export_job_from_node(const strict_json::Node& job);
Result<PartJob> read_part_job(std::string_view json_text);

}  // namespace export_
