/*
 * Converts time code between eight-digit LTC values and frame counts, and rewrites a clip's XML so
 * that it describes just a part of it. Decoding and encoding share the same rule for drop-frame
 * and for the place of the odd-picture flag, so a count survives the round trip. rewrite_nrt_xml
 * works on its own copy of the text and edits it step by step; the LTC step reads the clip's start
 * from the table before replacing that table. Helpers that return string views point into the text
 * they were given, so those views must be used before the text is changed.
 */
#include "mxf/sony_ltc.h"

#include "base/num.h"

#include <array>
#include <string>

namespace mxf {

namespace {

constexpr std::uint32_t drop_frame_rate = 30;
// Drop-frame at 30: two labels skipped each minute except every tenth.
constexpr std::uint64_t df_frames_per_10_minutes = 17982;
constexpr std::uint64_t df_frames_per_minute = 1798;  // a minute that drops two labels
// A full ten minutes is one minute of 1800 frames and nine of 1798, which makes 17982; 144 of
// these make a day of 2589408 frames.
constexpr std::uint64_t df_frames_per_day = 144 * df_frames_per_10_minutes;

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Two hexadecimal digits, or "+" and one digit (how the camera's own
// firmware reader accepts a pair).
std::optional<std::uint8_t> read_pair(std::string_view p) {
  if (p.size() != 2) return std::nullopt;
  if (p[0] == '+') return hex_digit(p[1]);
  auto hi = hex_digit(p[0]);
  auto lo = hex_digit(p[1]);
  if (!hi || !lo) return std::nullopt;
  return static_cast<std::uint8_t>(*hi << 4 | *lo);
}

// Puts the tens in the high half and the units in the low half, so 59 becomes 0x59.
std::uint8_t to_bcd(std::uint64_t v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }

bool odd_flag_in_seconds(std::uint32_t fps) { return fps == 30; }

// The flag alone is not enough: at 25 the same bit is carried through, but counting stays plain.
bool counts_drop_frame(std::uint8_t frames_byte, std::uint32_t fps) {
  return (frames_byte & 0x40) != 0 && fps == drop_frame_rate;
}

std::uint64_t frames_per_day(std::uint32_t fps, bool drop_frame) {
  if (drop_frame) return df_frames_per_day;
  // A rate of 0 counts as 1, so that callers can divide by the result. At 25 the day has 2160000
  // frames.
  return std::uint64_t{fps > 0 ? fps : 1} * 86400;
}

// A drop-frame count as the count of a 30-frame label that skips nothing.
std::uint64_t df_count_to_label_count(std::uint64_t count) {
  const std::uint64_t tens = count / df_frames_per_10_minutes;
  const std::uint64_t rest = count % df_frames_per_10_minutes;
  // Nine of every ten minutes skip two labels, 18 in all.
  std::uint64_t skipped = 18 * tens;
  // The first minute of the ten has 1800 frames, two more than the others, hence the rest - 2.
  // Count 1799 skips nothing, while 1800 gives (1800 - 2) / 1798 = 1 and becomes label 1802, which
  // is 00:01:00 frame 02. Below 2 the subtraction would wrap.
  if (rest >= 2) skipped += 2 * ((rest - 2) / df_frames_per_minute);
  return count + skipped;
}

std::array<std::uint8_t, 4> template_bytes(std::string_view t) {
  std::array<std::uint8_t, 4> b{};
  for (std::size_t i = 0; i < 4; ++i) {
    // A missing or unreadable pair leaves the byte 0, which means no flags to carry over.
    if (t.size() >= 2 * i + 2) b[i] = read_pair(t.substr(2 * i, 2)).value_or(0);
  }
  return b;
}

std::string hex_byte(std::uint8_t b) {
  static constexpr char digits[] = "0123456789ABCDEF";
  return {digits[b >> 4], digits[b & 0x0F]};
}

// Writes a count already reduced into one day.
std::string write_value(std::uint64_t count, bool odd, std::uint32_t fps, const std::array<std::uint8_t, 4>& t) {
  const bool df = counts_drop_frame(t[0], fps);
  // This has to come before the split into hours, minutes and seconds, which assumes 30 labels in
  // every second.
  if (df) count = df_count_to_label_count(count);
  const std::uint64_t r = fps > 0 ? fps : 1;
  const std::uint64_t s = count / r;
  const std::uint8_t odd_bit = odd ? 0x80 : 0;
  // The odd-picture flag goes where the rate puts it; the hours byte's bit 7
  // is never carried from the template (it is the flag's place at other rates).
  std::uint8_t seconds_flag = t[1] & 0x80;
  std::uint8_t hours_flag = odd_bit;
  if (odd_flag_in_seconds(fps)) {
    seconds_flag = odd_bit;
    hours_flag = 0;
  }
  // The tens of frames need just bits 4 and 5; bits 6 and 7 are flags and come from the template,
  // the drop-frame flag among them.
  const std::uint8_t f = to_bcd(count % r) | (t[0] & 0xC0);
  const std::uint8_t sec = to_bcd(s % 60) | seconds_flag;
  const std::uint8_t min = to_bcd((s / 60) % 60) | (t[2] & 0x80);
  const std::uint8_t hr = to_bcd((s / 3600) % 24) | (t[3] & 0x40) | hours_flag;
  // Frames come first, so 01:02:03 frame 04 without flags is written as 04030201.
  return hex_byte(f) + hex_byte(sec) + hex_byte(min) + hex_byte(hr);
}

// For counts that can't be negative. A part that runs past midnight starts again at 0.
std::string encode_unsigned(std::uint64_t count, bool odd, std::uint32_t fps, std::string_view template_value) {
  const auto t = template_bytes(template_value);
  return write_value(count % frames_per_day(fps, counts_drop_frame(t[0], fps)), odd, fps, t);
}

std::optional<std::uint32_t> parse_fps(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // Tested after the plus sign is removed, so "+-5" is refused too. A rate of 0 is not refused
  // here, which is why the dividing code guards against it.
  if (s.empty() || s[0] == '-') return std::nullopt;
  auto v = num::parse_u64(s);
  if (!v || *v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// The text of the tag that starts at `at`, up to (not including) its ">".
std::optional<std::string_view> tag_at(std::string_view xml, std::size_t at) {
  if (at == std::string_view::npos) return std::nullopt;
  auto end = xml.find('>', at);
  if (end == std::string_view::npos) return std::nullopt;
  return xml.substr(at, end - at);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  // The search goes on behind the inserted text, so a new text that contains the old one is not
  // replaced again. An empty `from` would match without end.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Replaces the quoted text that follows `marker` (the first occurrence).
void set_quoted_after(std::string& s, std::string_view marker, std::string_view value) {
  auto at = s.find(marker);
  if (at == std::string::npos) return;
  auto open = s.find('"', at + marker.size());
  if (open == std::string::npos) return;
  auto close = s.find('"', open + 1);
  if (close == std::string::npos) return;
  s.replace(open + 1, close - open - 1, value);
}

// Byte positions [begin, end) in the searched text. They no longer fit once that text has been
// edited.
struct Content {
  std::size_t begin;
  std::size_t end;
};

// Where the content of element `name` lies, when both tags are there and
// in order.
std::optional<Content> element_content(std::string_view s, std::string_view name) {
  // The opening tag is matched without its ">", so that it may carry attributes.
  auto open = s.find("<" + std::string(name));
  auto close = s.find("</" + std::string(name) + ">");
  if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
  auto gt = s.find('>', open);
  // Empty content is accepted, with begin equal to end. A closing tag that lies before the end of
  // the opening one is not.
  if (gt == std::string_view::npos || gt + 1 > close) return std::nullopt;
  return Content{gt + 1, close};
}

// Nothing is escaped: the values passed in are hexadecimal digits and the status words are fixed.
std::string ltc_entry(std::uint64_t frame_count, std::string_view value, std::string_view status) {
  return "<LtcChange frameCount=\"" + std::to_string(frame_count) + "\" value=\"" + std::string(value) +
         "\" status=\"" + std::string(status) + "\"/>";
}

// Replaces the whole table by two entries, for the first and last frame of the part, counting on
// steadily from the clip's first value. Needs n of at least 1, since n - 1 numbers the last frame.
void rewrite_ltc_table(std::string& s, std::uint64_t first, std::uint64_t n) {
  auto ltc = sony_ltc_from_xml(s);
  auto content = element_content(s, "LtcChangeTable");
  if (!ltc || !content) return;
  std::string_view body(s.data() + content->begin, content->end - content->begin);
  std::string tmpl = "00000000";
  constexpr std::string_view value_marker = "value=\"";
  if (auto at = body.find(value_marker); at != std::string_view::npos && body.size() - at - value_marker.size() >= 8) {
    // Copied rather than viewed, as the flag bits of the clip's first value serve as template for
    // both new values.
    tmpl = std::string(body.substr(at + value_marker.size(), 8));
  }
  std::string start;
  std::string end;
  if (ltc->half_step) {
    // Counts pictures from the start of the first timecode frame, so a clip that begins on an odd
    // picture is one ahead. With the flag set, first 3 and n 4, a is 4 and b is 7: the part runs
    // from frames + 2, even, to frames + 3, odd.
    const std::uint64_t a = first + (ltc->flag ? 1 : 0);
    const std::uint64_t b = a + n - 1;
    start = encode_unsigned(ltc->frames + a / 2, a % 2 == 1, ltc->fps, tmpl);
    end = encode_unsigned(ltc->frames + b / 2, b % 2 == 1, ltc->fps, tmpl);
  } else {
    start = encode_unsigned(ltc->frames + first, false, ltc->fps, tmpl);
    end = encode_unsigned(ltc->frames + first + n - 1, false, ltc->fps, tmpl);
  }
  const std::string table = "\n" + ltc_entry(0, start, "increment") + "\n" + ltc_entry(n - 1, end, "end") + "\n";
  s.replace(content->begin, content->end - content->begin, table);
}

// One entry of a frame-numbered table renumbered for the part, or nothing
// when it drops out.
std::optional<std::string> renumber_entry(std::string_view entry, std::uint64_t first, std::uint64_t n) {
  constexpr std::string_view marker = "frameCount=\"";
  // The caller has already found the marker in the entry, so the position is not tested.
  const auto at = entry.find(marker);
  const auto value_begin = at + marker.size();
  const auto value_end = entry.find('"', value_begin);
  // A frameCount without its closing quote can't be rewritten in place.
  if (value_end == std::string_view::npos) return std::nullopt;
  // An unreadable number becomes -1, which lies before any part.
  const std::int64_t v = num::parse_i64(entry.substr(value_begin, value_end - value_begin)).value_or(-1);
  const auto status = attr(entry, "status");
  const std::int64_t first_signed = static_cast<std::int64_t>(first);
  const std::int64_t d = v - first_signed;
  std::uint64_t count;
  // The closing entry moves to the last frame whatever its old number was. With first 100 and n
  // 50, "end" becomes 49, 120 becomes 20, an "increment" at 40 becomes 0, and one at 200 drops
  // out.
  if (status == "end") {
    count = n - 1;
  } else if (d >= 0 && static_cast<std::uint64_t>(d) < n) {
    count = static_cast<std::uint64_t>(d);
  } else if (v <= first_signed && status == "increment") {
    count = 0;  // the state in force when the part begins
  } else {
    return std::nullopt;
  }
  return std::string(entry.substr(0, value_begin)) + std::to_string(count) + std::string(entry.substr(value_end)) + "\n";
}

void rewrite_frame_table(std::string& s, std::string_view name, std::uint64_t first, std::uint64_t n) {
  auto content = element_content(s, name);
  if (!content) return;
  std::string_view body(s.data() + content->begin, content->end - content->begin);
  std::string kept = "\n";
  std::size_t at = 0;
  // Cuts the content at each "<" and keeps just the pieces with a frameCount; other tags and the
  // text between are dropped.
  while (at <= body.size()) {
    auto next = body.find('<', at);
    auto piece = body.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    if (piece.find("frameCount=\"") != std::string_view::npos) {
      while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t' || piece.back() == '\n' ||
                                piece.back() == '\r' || piece.back() == '\f' || piece.back() == '\v')) {
        // The piece reaches up to the next tag and so includes the line break and indent before
        // it. renumber_entry adds its own line break.
        piece.remove_suffix(1);
      }
      if (auto e = renumber_entry("<" + std::string(piece), first, n)) kept += *e;
    }
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  // `body` points into `s`, so the new content has to be complete before this replaces the old.
  s.replace(content->begin, content->end - content->begin, kept);
}

}  // namespace

std::optional<SonyTc> sony_tc_decode(std::string_view value, std::uint32_t fps) {
  if (value.size() != 8) return std::nullopt;
  std::array<std::uint8_t, 4> b{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto pair = read_pair(value.substr(2 * i, 2));
    if (!pair) return std::nullopt;
    b[i] = *pair;
  }
  const auto [f, s, m, h] = b;
  // The masks cut off flag bits: two bits suffice for the tens of frames and hours, three for
  // those of seconds and minutes.
  const std::uint64_t frames = ((f >> 4) & 3) * 10 + (f & 0x0F);
  const std::uint64_t seconds = ((s >> 4) & 7) * 10 + (s & 0x0F);
  const std::uint64_t minutes = ((m >> 4) & 7) * 10 + (m & 0x0F);
  const std::uint64_t hours = ((h >> 4) & 3) * 10 + (h & 0x0F);
  SonyTc tc;
  tc.drop_frame = counts_drop_frame(f, fps);
  tc.frames = frames + std::uint64_t{fps} * (hours * 3600 + minutes * 60 + seconds);
  if (tc.drop_frame) {
    const std::uint64_t total_minutes = hours * 60 + minutes;
    // Takes back the skipped labels, two for each minute except every tenth. 00:01:00 frame 02 is
    // label 1802 and gives 1800, the reverse of df_count_to_label_count.
    tc.frames -= 2 * (total_minutes - total_minutes / 10);
  }
  tc.odd = ((odd_flag_in_seconds(fps) ? s : h) & 0x80) != 0;
  return tc;
}

std::string sony_tc_encode(std::int64_t count, bool odd, std::uint32_t fps, std::string_view template_value) {
  const auto t = template_bytes(template_value);
  const auto day = static_cast<std::int64_t>(frames_per_day(fps, counts_drop_frame(t[0], fps)));
  // The remainder of a negative number is negative or zero, so a day is added and the result
  // reduced again: at 25, -1 becomes 2159999.
  const std::int64_t in_day = ((count % day) + day) % day;
  return write_value(static_cast<std::uint64_t>(in_day), odd, fps, t);
}

std::optional<std::string_view> attr(std::string_view tag, std::string_view name) {
  const std::string marker = std::string(name) + "=\"";
  auto at = tag.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto begin = at + marker.size();
  auto end = tag.find('"', begin);
  if (end == std::string_view::npos) return std::nullopt;
  return tag.substr(begin, end - begin);
}

// Gives nothing if the table, its tcFps or a readable first value is missing. A missing halfStep
// just counts as false.
std::optional<SonyLtc> sony_ltc_from_xml(std::string_view xml) {
  const auto table_at = xml.find("<LtcChangeTable");
  auto table = tag_at(xml, table_at);
  if (!table) return std::nullopt;
  auto fps_text = attr(*table, "tcFps");
  if (!fps_text) return std::nullopt;
  auto fps = parse_fps(*fps_text);
  if (!fps) return std::nullopt;
  // The space after the name keeps this from finding the LtcChangeTable tag itself.
  auto entry = tag_at(xml, xml.find("<LtcChange ", table_at));
  if (!entry) return std::nullopt;
  auto value = attr(*entry, "value");
  if (!value) return std::nullopt;
  auto tc = sony_tc_decode(*value, *fps);
  if (!tc) return std::nullopt;
  return SonyLtc{tc->frames, *fps, attr(*table, "halfStep") == "true", tc->odd, tc->drop_frame};
}

std::string rewrite_nrt_xml(std::string_view xml, std::uint64_t first, std::uint64_t n,
                            const std::vector<UmidSwap>& umids) {
  std::string s(xml);
  // The swaps run one after another over the whole text, so a later one also sees what an earlier
  // one inserted.
  for (const auto& [from, to] : umids) replace_all(s, from, to);
  set_quoted_after(s, "<Duration value=", std::to_string(n));
  rewrite_ltc_table(s, first, n);
  rewrite_frame_table(s, "BodyUmidWhenChangeTable", first, n);
  rewrite_frame_table(s, "KlvPacketTable", first, n);
  // Frame numbers now count from the start of the part, so the first KeyFrame entry is set to
  // frame 0.
  set_quoted_after(s, "<KeyFrame frameCount=", "0");
  return s;
}

}  // namespace mxf
