/*
 * Fits a clip's XML to a part by plain string search, without an XML parser. The edit unit is read
 * first because the new Duration is counted in it; Duration is replaced next, then StartTimecode
 * in that result. A missing element or unusable unit yields nothing, so a half-rewritten text is
 * never returned.
 */
#include "export/panasonic.h"

#include "base/num.h"
#include "base/text.h"

#include <fmt/format.h>

#include <cmath>

namespace export_ {

namespace {

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Where the content between the first <tag> and the next </tag> lies.
std::optional<Span> find_element(std::string_view xml, std::string_view tag) {
  const std::string open = fmt::format("<{}>", tag);
  const std::string close = fmt::format("</{}>", tag);
  auto start = xml.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  // Searching from the content's start skips a closing tag that stands before the opening one, so
  // end is never below begin.
  auto end = xml.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return Span{start, end};
}

// EditUnit as "num/den" seconds, both parts above 0.
std::optional<double> edit_unit_seconds(std::string_view xml) {
  auto unit = find_element(xml, "EditUnit");
  if (!unit) return std::nullopt;
  auto fraction = text::trim(xml.substr(unit->begin, unit->end - unit->begin));
  auto slash = fraction.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto num = num::parse_f64(text::trim(fraction.substr(0, slash)));
  auto den = num::parse_f64(text::trim(fraction.substr(slash + 1)));
  // Written as negated comparisons so that NaN is refused along with zero and negatives.
  if (!num || !den || !(*num > 0) || !(*den > 0)) return std::nullopt;
  return *num / *den;
}

}  // namespace

std::optional<std::string> replace_first(std::string_view text, std::string_view tag, std::string_view value) {
  auto element = find_element(text, tag);
  if (!element) return std::nullopt;
  std::string out(text.substr(0, element->begin));
  out += value;
  out += text.substr(element->end);
  return out;
}

std::optional<std::string> panasonic_xml_for_part(double part_seconds, std::string_view xml,
                                                  const std::optional<std::string>& start_tc) {
  auto unit = edit_unit_seconds(xml);
  if (!unit) return std::nullopt;
  // With an EditUnit of 1001/30000, a part of 10.01 seconds gives 300 units.
  double units = std::round(part_seconds / *unit);
  // Also turns NaN into 0 before the integer conversion.
  if (!(units >= 0)) units = 0;
  auto out = replace_first(xml, "Duration", std::to_string(num::saturate_u64(units)));
  if (!out) return std::nullopt;
  // A start timecode given for XML without a StartTimecode element makes the whole result nothing,
  // even though Duration was replaced.
  if (start_tc) out = replace_first(*out, "StartTimecode", *start_tc);
  return out;
}

}  // namespace export_
