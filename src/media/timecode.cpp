/*
 * Converts between media times, frame counters and timecode text. counter_at takes the counter
 * from a track's single sample, from the packet that packet_at finds through ffprobe, or from the
 * linear model, in that order. format_tc and parse_tc_string apply opposite drop-frame
 * corrections, so their constants must change together.
 */
#include "media/timecode.h"

#include "base/bytes.h"
#include "base/files.h"
#include "base/num.h"
#include "base/paths.h"
#include "base/text.h"
#include "media/reading.h"
#include "tools/tools.h"

#include <fcntl.h>

#include <cmath>
#include <limits>

namespace media {

namespace {

// A sum overflows only when both operands have the same sign, so the sign of b tells which limit
// to return.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::string two_digits(std::uint64_t v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); }

// Labels skipped by drop-frame counting: 2 per minute at 30 (4 at 60),
// except every tenth minute.
std::uint64_t drop_frame_label(std::uint64_t n, std::uint32_t rate) {
  // At 30, ten minutes hold 18000 labels less 9 × 2 skipped, 17982 frames; a dropping minute holds
  // 1800 - 2 = 1798. The values for 60 are double.
  const std::uint64_t per_ten = rate == 30 ? 17982 : 35964;
  const std::uint64_t per_minute = rate == 30 ? 1798 : 3596;
  const std::uint64_t dropped = rate == 30 ? 2 : 4;
  const std::uint64_t m = n % per_ten;
  n += 9 * dropped * (n / per_ten);
  // The first minute of each ten keeps all its labels, hence the shift by dropped; the test keeps
  // the unsigned subtraction from wrapping. At 30, frame 1799 stays 1799 (00:00:59;29), and frame
  // 1800 becomes 1802 (00:01:00;02).
  if (m > dropped) n += dropped * ((m - dropped) / per_minute);
  return n;
}

// One "pts,pos" line; nothing when either field does not read.
std::optional<PacketAt> read_packet_line(std::string_view line) {
  const auto comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto pts = num::parse_f64(text::trim(line.substr(0, comma)));
  auto rest = line.substr(comma + 1);
  auto pos = parse_unsigned(text::trim(rest.substr(0, rest.find(','))));
  if (!pts || !pos) return std::nullopt;
  return PacketAt{*pts, *pos};
}

}  // namespace

std::int64_t counter_rounding(double x) {
  const double r = std::round(x);
  // A product that lands just under a whole number would lose a frame to plain floor: 29.9995
  // gives 30, while 29.99 gives 29.
  if (std::fabs(x - r) < 0.001) return num::saturate_i64(r);
  return num::saturate_i64(std::floor(x));
}

// A negative counter shows as zero, a rate of 0 counts as 1 to avoid dividing by zero, and hours
// wrap at 24. With drop set at a rate other than 30 or 60, only the separator changes.
std::string format_tc(std::int64_t counter, std::uint32_t rate, bool drop) {
  std::uint64_t n = counter > 0 ? static_cast<std::uint64_t>(counter) : 0;
  const std::uint32_t r = rate > 1 ? rate : 1;
  if (drop && (r == 30 || r == 60)) n = drop_frame_label(n, r);
  const std::uint64_t frames = n % r;
  const std::uint64_t s = n / r;
  return two_digits((s / 3600) % 24) + ":" + two_digits((s / 60) % 60) + ":" + two_digits(s % 60) +
         (drop ? ";" : ":") + two_digits(frames);
}

std::optional<ParsedTc> parse_tc_string(std::string_view text, std::uint32_t rate) {
  const bool drop = text.find_first_of(";.") != std::string_view::npos;
  std::int64_t field[4] = {};
  std::size_t count = 0;
  std::size_t from = 0;
  for (;;) {
    const auto sep = text.find_first_of(":;.", from);
    const auto piece = text.substr(from, sep == std::string_view::npos ? std::string_view::npos : sep - from);
    auto v = parse_signed(text::trim(piece));
    // Testing count before the store keeps a fifth field from being written past the array.
    if (!v || count == 4) return std::nullopt;
    field[count++] = *v;
    if (sep == std::string_view::npos) break;
    from = sep + 1;
  }
  if (count != 4) return std::nullopt;
  const auto [h, m, s, f] = field;
  // counter = f + rate × (60 × (60h + m) + s), refused when it overflows.
  std::int64_t minutes = 0, seconds = 0, counter = 0;
  // At rate 25, 01:00:00:00 gives 60 minutes, 3600 seconds and counter 90000. Fields are not
  // range-checked, so 75 seconds simply carry over.
  if (__builtin_mul_overflow(h, 60, &minutes) || __builtin_add_overflow(minutes, m, &minutes) ||
      __builtin_mul_overflow(minutes, 60, &seconds) || __builtin_add_overflow(seconds, s, &seconds) ||
      __builtin_mul_overflow(seconds, static_cast<std::int64_t>(rate), &counter) ||
      __builtin_add_overflow(counter, f, &counter))
    return std::nullopt;
  if (drop && (rate == 30 || rate == 60)) {
    // Undoes the label skipping: 00:01:00;02 at 30 is 1802 - 2 = 1800.
    const std::int64_t skipped = (minutes - minutes / 10) * (rate == 30 ? 2 : 4);
    if (__builtin_sub_overflow(counter, skipped, &counter)) return std::nullopt;
  }
  return ParsedTc{counter, drop};
}

std::optional<PacketAt> pick_packet(std::string_view csv_output, double t) {
  // A microsecond of slack lets a packet match when t falls just short of its printed time.
  const double target = t + 0.000001;
  std::optional<PacketAt> chosen;
  for (const auto& line : text::split_lines(csv_output)) {
    // ffprobe 5.1 writes an empty line after each packet with side data.
    if (line.empty()) continue;
    auto packet = read_packet_line(line);
    // One unreadable line discards the whole answer, so the caller falls back instead of using a
    // wrong packet.
    if (!packet) return std::nullopt;
    // With packets at 0 and 10, t = 4 keeps the first and t = 12 takes the second.
    if (!chosen || packet->pts <= target) chosen = packet;
  }
  return chosen;
}

std::optional<PacketAt> packet_at(const std::string& path, std::size_t stream, double t) {
  const auto ffprobe = tools::locate(tools::ffprobe_name);
  if (!ffprobe) return std::nullopt;
  // The interval starts at t, with negative or not-a-number times taken as 0, and ends after two
  // packets, so ffprobe need not list the rest of the file.
  auto out = tools::run(*ffprobe, {"-v", "error", "-select_streams", std::to_string(stream), "-read_intervals",
                                   num::fixed(std::fmax(t, 0.0), 6) + "%+#2", "-show_entries", "packet=pts_time,pos",
                                   "-of", "csv=p=0", paths::absolute_path(path)});
  if (!out || !text::is_valid_utf8(*out)) return std::nullopt;
  return pick_packet(*out, t);
}

std::optional<std::uint32_t> read_be_u32(const std::string& path, std::uint64_t offset) {
  // O_NONBLOCK keeps the open from waiting if the path is a pipe without a writer.
  auto file = files::open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) return std::nullopt;
  std::uint8_t b[4] = {};
  if (!files::read_exact_at(file->fd, offset, b, {})) return std::nullopt;
  bytes::Reader r = bytes::make_reader(std::span<const std::uint8_t>(b));
  return bytes::read_u32be(r);
}

std::int64_t counter_at(const std::string& path, const Timecode& tc, double t) {
  if (tc.tmcd_description && tc.tmcd_sample_time)
    return saturating_add(tc.start_counter,
                          counter_rounding(std::fmax((t - *tc.tmcd_sample_time) * tc.counter_rate, 0.0)));
  if (tc.tmcd_description && tc.tmcd_stream) {
    if (auto packet = packet_at(path, *tc.tmcd_stream, t)) {
      // A packet at 10 s holding 90000, at rate 25, gives 90050 for t = 12. fmax keeps a time
      // before the packet from counting backwards.
      if (auto v = read_be_u32(path, packet->pos))
        return saturating_add(*v, counter_rounding(std::fmax((t - packet->pts) * tc.counter_rate, 0.0)));
    }
  }
  // Also reached when the packet query or the read fails. With rate 25 and offset 0.5, t = 0.02
  // gives 0.5 + 0.5, one count past the start.
  return saturating_add(tc.start_counter, counter_rounding(t * tc.counter_rate + tc.start_offset));
}

}  // namespace media
