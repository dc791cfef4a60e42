// The export job reader on any text, in both of its entries (the whole
// job and one part, from text and from a parsed command argument). A job
// it accepts writes back to a text it accepts again as the same job.
#include "scratch.h"

#include "base/json.h"
#include "base/strict_json.h"
#include "export/records.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzzing::as_text(data, size);
  (void)export_::read_part_job(text);
  if (auto node = strict_json::parse(text)) (void)export_::export_job_from_node(*node);
  auto job = export_::read_export_job(text);
  if (!job) return 0;
  const std::string written = json::dump(export_::to_json(*job));
  auto again = export_::read_export_job(written);
  if (!again) fuzzing::broken("a job read back from its own text is refused: " + again.error());
  if (json::dump(export_::to_json(*again)) != written) fuzzing::broken("a job reads back as another job");
  return 0;
}
