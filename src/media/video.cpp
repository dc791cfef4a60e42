/*
 * Builds the description of one video stream from its JSON object. read_video_info drives the
 * rest, filling a VideoInfo in an order that matters, since later fields are computed from earlier
 * ones. The helpers share only a constant table of standard rates; they parse short texts such as
 * "30000/1001" or "4:3" and fall back to a fixed value where one is missing or unreadable.
 */
#include "media/video.h"

#include "base/num.h"
#include "media/keys.h"
#include "media/reading.h"
#include "media/texts.h"

#include <array>
#include <cmath>
#include <numeric>

namespace media {

namespace {

struct StandardRate {
  double value;
  std::string_view label;
};

// Decimal values as written: the 0.01 tolerance covers 24000/1001 & co.
constexpr std::array<StandardRate, 13> standard_rates = {{
    {23.976, "23.976"}, {24, "24"}, {25, "25"}, {29.97, "29.97"}, {30, "30"}, {47.952, "47.952"}, {48, "48"},
    {50, "50"}, {59.94, "59.94"}, {60, "60"}, {100, "100"}, {119.88, "119.88"}, {120, "120"},
}};

// The closest two entries, 23.976 and 24, lie 0.024 apart, so at most one can be within 0.01 and
// the table's order doesn't matter.
const StandardRate* near_standard(double fps) {
  for (const auto& s : standard_rates)
    if (std::fabs(fps - s.value) < 0.01) return &s;
  return nullptr;
}

double decimal_or(std::string_view s, double fallback) { return num::parse_f64(s).value_or(fallback); }

// The numeric pixel aspect behind a "N:D" text; 1 when it says nothing usable.
double pixel_aspect(std::string_view sar) {
  const auto colon = sar.find(':');
  const double n = decimal_or(sar.substr(0, colon), 1.0);
  double d = 1.0;
  if (colon != std::string_view::npos) {
    auto rest = sar.substr(colon + 1);
    d = decimal_or(rest.substr(0, rest.find(':')), 1.0);
  }
  // A zero side, as in "0:1", counts as square pixels, which also avoids dividing by zero.
  return n > 0 && d > 0 ? n / d : 1.0;
}

std::string computed_display_aspect(std::uint64_t w, std::uint64_t h) {
  std::uint64_t g = std::gcd(w, h);
  // The gcd is 0 only when both sizes are 0, and the text is then "0:0"; 1920x1080 has a gcd of
  // 120 and gives "16:9".
  if (g == 0) g = 1;
  return std::to_string(w / g) + ":" + std::to_string(h / g);
}

std::string scan_of(const std::optional<std::string>& field_order) {
  if (field_order == "tt" || field_order == "tb") return std::string(texts::scan_top_first);
  if (field_order == "bb" || field_order == "bt") return std::string(texts::scan_bottom_first);
  return std::string(texts::scan_progressive);
}

std::uint64_t size_at(const json::Value& stream, std::string_view key) {
  auto v = integer_at(stream, key);
  // A negative number would wrap to a huge size in the cast, so it reads as 0, like a missing one.
  return v && *v >= 0 ? static_cast<std::uint64_t>(*v) : 0;
}

// `suffix` must not be empty, or the loop would never end.
std::string_view trim_suffixes(std::string_view s, std::string_view suffix) {
  while (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

}  // namespace

double rate(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return decimal_or(text, 0.0);
  const double n = decimal_or(text.substr(0, slash), 0.0);
  auto rest = text.substr(slash + 1);
  const double d = decimal_or(rest.substr(0, rest.find('/')), 1.0);
  return d == 0 ? 0.0 : n / d;
}

double video_fps(const json::Value& stream) {
  const double a = rate(text_at(stream, keys::avg_frame_rate).value_or("0/1"));
  const double r = rate(text_at(stream, keys::r_frame_rate).value_or("0/1"));
  // With r at 59.94 and a at 29.97 the two disagree and r wins; with r at 90000, which is no
  // standard rate, a is taken if positive.
  if (r > 0 && near_standard(r)) return a > 0 && std::fabs(a - r) < 0.01 ? a : r;
  return a > 0 ? a : r;
}

std::string fps_label(double fps) {
  if (const auto* s = near_standard(fps)) return std::string(s->label);
  return num::fixed(fps, 3);
}

PixDetails pix_details(std::string_view p) {
  PixDetails d;
  for (std::string_view c : {"444", "422", "420", "411", "440"}) {
    if (p.find(c) != std::string_view::npos) {
      d.chroma = std::string{c[0], ':', c[1], ':', c[2]};
      break;
    }
  }
  // The byte order ending has to go first so that the depth's digits end the text: "yuv422p10le"
  // becomes "yuv422p10", and the backward scan stops at "10".
  std::string_view stripped = trim_suffixes(trim_suffixes(p, "le"), "be");
  std::size_t digits_from = stripped.size();
  while (digits_from > 0 && stripped[digits_from - 1] >= '0' && stripped[digits_from - 1] <= '9') --digits_from;
  auto depth = parse_unsigned(stripped.substr(digits_from));
  // The range rejects trailing digits such as the 24 of "rgb24", which then has no depth;
  // "yuv420p" ends in no digits and gets 8 from its prefix.
  if (depth && *depth >= 8 && *depth <= 16)
    d.bit_depth = static_cast<std::uint32_t>(*depth);
  else if (p.starts_with("yuv"))
    d.bit_depth = 8;
  return d;
}

VideoInfo read_video_info(const json::Value& s) {
  VideoInfo v;
  v.codec_name = text_at(s, keys::codec_name).value_or("");
  v.codec = codec_label(s);
  v.profile = text_at(s, keys::profile);
  v.width = size_at(s, keys::width);
  v.height = size_at(s, keys::height);
  v.sample_aspect = text_at(s, keys::sample_aspect_ratio).value_or("1:1");
  const double sar = pixel_aspect(v.sample_aspect);
  v.display_aspect = text_at(s, keys::display_aspect_ratio).value_or(computed_display_aspect(v.width, v.height));
  // Stored 1440x1080 with a pixel aspect of 4:3 gives 1.778; a height of 0 gives 0 instead of a
  // division by zero.
  v.display_ratio = v.height == 0 ? 0.0 : sar * static_cast<double>(v.width) / static_cast<double>(v.height);
  v.anamorphic = std::fabs(sar - 1.0) > 0.001;
  v.pix_fmt = text_at(s, keys::pix_fmt).value_or("");
  const auto details = pix_details(v.pix_fmt);
  v.chroma = details.chroma;
  v.bit_depth = unsigned32_at(s, keys::bits_per_raw_sample);
  // The depth stated by the stream takes precedence; the one derived from the pixel format only
  // fills a gap.
  if (!v.bit_depth) v.bit_depth = details.bit_depth;
  v.fps = video_fps(s);
  v.fps_label = fps_label(v.fps);
  v.scan = scan_of(text_at(s, keys::field_order));
  v.color_primaries = text_at(s, keys::color_primaries);
  v.color_transfer = text_at(s, keys::color_transfer);
  v.color_space = text_at(s, keys::color_space);
  v.color_range = text_at(s, keys::color_range);
  v.bit_rate = unsigned_at(s, keys::bit_rate);
  return v;
}

}  // namespace media
