// Sony NonRealTimeMeta XML: the LTC value format of its LtcChangeTable and
// the rewrite of the XML for an exported part.
//
// An LTC value is eight hexadecimal digits, four bytes in the order frames,
// seconds, minutes, hours (SMPTE 12M time code in BCD with flag bits).
//
// Two flag bits carry meaning here:
// - Drop-frame: bit 6 (0x40) of the frames byte. Sony writes tcFps "30" for
//   29.97 and for 59.94 (with halfStep) and signals drop-frame only by this
//   bit. When it is set and the rate is 30, labels and counts convert with
//   drop-frame arithmetic. `SonyTc::drop_frame` and `SonyLtc::drop_frame`
//   report it: the clip timecode's dropFrame is exactly this flag.
// - Odd picture (half-step material, two pictures per timecode frame, the
//   flag marks the second): bit 7 of the seconds byte at tcFps 30, bit 7 of
//   the hours byte at any other rate (SMPTE ST 12-1 places the field mark
//   there for 30- and 25-frame systems). A value written at 30 leaves the
//   hours byte's bit 7 clear; the seconds byte's bit 7 at other rates is
//   the camera's own (binary group flag at 25) and is kept from the template.
//
// The XML is handled as bytes with plain substring searches: the camera's
// own text, valid UTF-8 or not, is kept except for the edits made here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mxf {

// One decoded LTC value.
struct SonyTc {
  std::uint64_t frames = 0;  // timecode frames since midnight
  bool odd = false;          // odd-picture flag
  bool drop_frame = false;   // drop-frame flag set and counted as such (rate 30)
};

// The clip's start timecode: the first LtcChange value of the table.
struct SonyLtc {
  std::uint64_t frames = 0;  // count of timecode frames since midnight
  std::uint32_t fps = 0;     // the table's tcFps
  bool half_step = false;    // halfStep is exactly "true"
  bool flag = false;         // odd-picture flag of that value
  bool drop_frame = false;   // drop-frame flag of that value (at tcFps 30)
};

std::optional<SonyTc> sony_tc_decode(std::string_view value, std::uint32_t fps);

// Writes `count` (reduced into one day; negative counts back from the end
// of the day) as a value. The other flag bits come from `template_value`;
// the drop-frame flag of its frames byte is kept and, at rate 30, selects
// drop-frame labels.
std::string sony_tc_encode(std::int64_t count, bool odd, std::uint32_t fps, std::string_view template_value);

// The value of `name="..."` inside a tag's text (plain substring search).
std::optional<std::string_view> attr(std::string_view tag, std::string_view name);

std::optional<SonyLtc> sony_ltc_from_xml(std::string_view xml);

using UmidSwap = std::pair<std::string, std::string>;  // old text, new text

// The XML describing frames [first, first + n) of the clip instead of the
// whole clip. Never fails; a step whose markers are missing is skipped.
std::string rewrite_nrt_xml(std::string_view xml, std::uint64_t first, std::uint64_t n,
                            const std::vector<UmidSwap>& umids);

}  // namespace mxf
