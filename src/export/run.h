// Running an export job: parts one after another, the cancel, the clean-up
// on exit, and the one-part wrapper that deletes a part that is not good.
#pragma once

#include "base/app.h"
#include "base/result.h"
#include "export/records.h"

#include <string>
#include <vector>

namespace export_ {

// The body of the export_parts command; called on a worker thread, it
// returns when the last part has ended or a cancel stopped the run. A
// destination on a camera card, or a second run while one goes, is refused.
Result<std::vector<PartResult>> export_parts(const app::Handle& handle, const ExportJob& job);

// One part: never fails; every failure ends up in the result, and the file
// of a part that is not good is deleted.
PartResult export_part(const app::Handle& handle, const PartJob& part, const std::string& out_dir, double handles);

// Stops the running export: no further part starts, ffmpeg is ended, the
// stream check stops at its next chunk.
void cancel_export();

// On the application's final exit: cancel, and delete the file being written.
void abort_and_clean();

}  // namespace export_
