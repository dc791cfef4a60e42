// ffprobe's JSON description to a clip record: any text as ffprobe's
// output, the record built from it and written as the page receives it.
#include "scratch.h"

#include "base/json.h"
#include "media/probe.h"
#include "media/records.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzzing::as_text(data, size);
  (void)media::operational_pattern(text);
  auto description = media::read_description(text);
  if (!description) return 0;
  auto described = media::describe("/clips/C0001.MXF", *description);
  (void)json::dump(media::to_json(described.clip));
  return 0;
}
