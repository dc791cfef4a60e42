// Sony NonRealTimeMeta on any text: the start timecode, the LTC values
// themselves and the rewrite of the XML for parts of a clip. The part
// ranges are the kind a cut asks for (frame numbers of a real clip).
#include "scratch.h"

#include "mxf/sony_ltc.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto xml = fuzzing::as_text(data, size);
  auto ltc = mxf::sony_ltc_from_xml(xml);
  const std::vector<mxf::UmidSwap> umids = {{"060A2B340101010501010D43", "060A2B340101010501010D44"}};
  const std::pair<std::uint64_t, std::uint64_t> parts[] = {{0, 1}, {1, 1}, {7, 3}, {1000, 250}, {123456, 90000}};
  for (const auto& [first, n] : parts) (void)mxf::rewrite_nrt_xml(xml, first, n, umids);

  // The value and rate as read, and written back from counts about them.
  const std::uint32_t rates[] = {24, 25, 30, 50, 60, ltc ? ltc->fps : 0};
  const auto value = xml.substr(0, 8);
  for (auto fps : rates) {
    auto tc = mxf::sony_tc_decode(value, fps);
    const std::int64_t count = tc ? static_cast<std::int64_t>(tc->frames) : -1;
    for (std::int64_t c : {count, count + 1, -count, std::int64_t{86400} * 60})
      (void)mxf::sony_tc_encode(c, tc && tc->odd, fps, value);
  }
  (void)mxf::attr(xml, "tcFps");
  return 0;
}
