/*
 * Runs the parts of a job one after another and settles the fate of each file. An atomic flag
 * admits one run at a time, because the cancel flag and the path being written are shared by the
 * whole process. That path is taken under its lock and cleared in the same step, so either
 * export_part or the clean-up on exit gets it, not both.
 */
#include "export/run.h"

#include "base/text.h"
#include "export/card.h"
#include "export/keys.h"
#include "export/pipeline.h"
#include "export/texts.h"
#include "export/state.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace export_ {

namespace {

// One run at a time: CANCEL and CURRENT_OUTPUT belong to it.
std::atomic<bool> EXPORTING{false};

struct RunGuard {
  // Frees the flag on every way out of export_parts, early returns included.
  ~RunGuard() { EXPORTING = false; }
};

bool debug_enabled() {
  const char* v = std::getenv("KELVANE_DEBUG");
  return v != nullptr && text::is_valid_utf8(v);
}

void debug_line(const PartResult& r) {
  std::string line = "[export] " + json::dump(to_json(r)) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Deletes the part's file by the path we wrote; true when it is gone.
bool delete_part_file(const std::string& path) {
  // A file that was already missing counts as deleted; lstat doesn't follow links, so a dangling
  // link still counts as there.
  if (::unlink(path.c_str()) == 0) return true;
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0;
}

// The path being written, forgotten: its own bytes, not the text the
// result shows (which repairs a name that isn't UTF-8).
std::optional<std::string> take_current_output() {
  std::lock_guard<std::mutex> hold(CURRENT_OUTPUT.lock);
  auto path = std::move(CURRENT_OUTPUT.path);
  // A moved-from optional still holds a value, so it must be reset to read as empty.
  CURRENT_OUTPUT.path.reset();
  return path;
}

}  // namespace

PartResult export_part(const app::Handle& handle, const PartJob& part, const std::string& out_dir, double handles) {
  PartResult result;
  result.id = part.id;
  auto inner = export_part_inner(handle, part, out_dir, result, handles);
  if (!inner) {
    result.error = inner.error();
    result.ok = false;
  }
  // Taken for good parts too, so that a later abort_and_clean can't delete a finished file.
  auto written = take_current_output();
  if (!result.ok) {
    const bool recorded = result.output.has_value();
    result.output.reset();
    // Needs both the recorded output and the path; if abort_and_clean took the path first, nothing
    // is deleted here.
    if (recorded && written) result.deleted = delete_part_file(*written);
  }
  return result;
}

Result<std::vector<PartResult>> export_parts(const app::Handle& handle, const ExportJob& job) {
  if (EXPORTING.exchange(true)) return fail(std::string(texts::already_running));
  // Made only after the refusal above, so a refused call doesn't free the flag of the run in
  // progress.
  RunGuard guard;
  CANCEL = false;
  if (on_camera_card(job.out_dir)) return fail(std::string(texts::on_camera_card));
  // Negative handles and NaN both fail the comparison and become 0.
  double handles = job.handles > 0 ? job.handles : 0;
  std::vector<PartResult> results;
  for (const auto& part : job.parts) {
    // Parts not yet started get no result, so the list can be shorter than the job.
    if (CANCEL.load()) break;
    auto result = export_part(handle, part, job.out_dir, handles);
    if (debug_enabled()) debug_line(result);
    send_event(handle, keys::result_event, to_json(result));
    results.push_back(std::move(result));
  }
  return results;
}

void cancel_export() {
  // Set before ffmpeg is ended, so the loop in export_parts finds it when the broken-off part
  // returns.
  CANCEL = true;
  terminate_running();
}

void abort_and_clean() {
  cancel_export();
  std::lock_guard<std::mutex> hold(CURRENT_OUTPUT.lock);
  auto path = std::move(CURRENT_OUTPUT.path);
  CURRENT_OUTPUT.path.reset();
  if (path) ::unlink(path->c_str());
}

}  // namespace export_
