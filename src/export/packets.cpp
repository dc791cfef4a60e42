#include "export/packets.h"

#include "base/bytes.h"
#include "base/files.h"
#include "base/num.h"
#include "base/paths.h"
#include "base/text.h"
#include "export/background.h"
#include "export/texts.h"
#include "mxf/keys.h"
#include "mxf/klv.h"
#include "tools/tools.h"

#include <cmath>
#include <limits>

namespace export_ {

namespace {

// ffprobe writes packet fields in its own order, whatever order we ask in.
constexpr std::size_t one_stream_columns = 5;  // pts_time,dts_time,size,pos,flags
constexpr std::size_t all_streams_columns = 6;  // stream_index first

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    auto comma = line.find(',', start);
    fields.push_back(text::trim(line.substr(start, comma == std::string_view::npos ? line.npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return fields;
}

// Digits with one optional leading "+": sizes and positions, never "N/A".
std::optional<std::uint64_t> parse_count(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return num::parse_u64(s);
}

double parse_time(std::string_view pts, std::string_view dts) {
  if (auto v = num::parse_f64(pts)) return *v;
  if (auto v = num::parse_f64(dts)) return *v;
  return std::numeric_limits<double>::quiet_NaN();
}

// The packet of the columns from `first` on: pts_time, dts_time, size, pos, flags.
std::optional<Packet> packet_from(const std::vector<std::string_view>& f, std::size_t first) {
  auto size = parse_count(f[first + 2]);
  auto pos = parse_count(f[first + 3]);
  if (!size || !pos) return std::nullopt;
  std::string_view flags = f[first + 4];
  Packet p;
  p.pts = parse_time(f[first], f[first + 1]);
  p.dts = num::parse_f64(f[first + 1]).value_or(std::numeric_limits<double>::quiet_NaN());
  p.pts_known = num::parse_f64(f[first]).has_value();
  p.size = *size;
  p.pos = *pos;
  p.key = !flags.empty() && flags.front() == 'K';
  p.discard = flags.find('D') != std::string_view::npos;
  return p;
}

void add_intervals(std::vector<std::string>& args, const std::string& intervals) {
  args.emplace_back("-read_intervals");
  args.push_back(intervals);
}

void add_window(std::vector<std::string>& args, std::optional<Window> window) {
  if (window) add_intervals(args, read_interval(*window));
}

// A read interval that seeks to the window's start.
std::string sought_interval(Window window) { return num::fixed(window.start, 6) + "%" + num::fixed(window.end, 6); }

std::vector<std::string> stream_packets_args(const std::string& path, std::uint64_t stream,
                                             const std::optional<std::string>& intervals) {
  std::vector<std::string> args = {"-v", "error", "-select_streams", std::to_string(stream)};
  if (intervals) add_intervals(args, *intervals);
  for (const char* a : {"-show_entries", "packet=pts_time,dts_time,pos,size,flags", "-of", "csv=p=0"})
    args.emplace_back(a);
  args.push_back(paths::absolute_path(path));
  return args;
}

// A packet with its decode time in seconds, NaN when unknown.
struct TimedPacket {
  Packet packet;
  double dts = 0;
};

std::vector<TimedPacket> parse_timed_packets(std::string_view output) {
  std::vector<TimedPacket> list;
  for (const auto& line : text::split_lines(output)) {
    auto f = split_fields(line);
    if (f.size() < one_stream_columns) continue;
    if (auto p = packet_from(f, 0))
      list.push_back({*p, num::parse_f64(f[1]).value_or(std::numeric_limits<double>::quiet_NaN())});
  }
  return list;
}

// Where the earlier window's packets begin in a run that read the later
// window first. ffprobe marks no boundary between windows, but the earlier
// window's seek lands at or before the later one's first packet. So while
// decode time and position both grow, the packets are the later window's;
// the first that does not grow in either begins the earlier window, and
// must lie at or before the run's first packet. Anything else (a decode
// time unknown, a file not stored in decode order, a window without
// packets) gives no answer.
std::optional<std::size_t> earlier_window_start(const std::vector<TimedPacket>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const TimedPacket& p = list[i];
    if (std::isnan(p.dts)) return std::nullopt;
    if (i == 0) continue;
    const TimedPacket& previous = list[i - 1];
    if (p.dts > previous.dts && p.packet.pos > previous.packet.pos) continue;
    if (p.dts <= list[0].dts && p.packet.pos <= list[0].packet.pos) return i;
    return std::nullopt;
  }
  return std::nullopt;
}

Result<std::string> run_ffprobe(const std::string& ffprobe, const std::vector<std::string>& args) {
  return tools::run(ffprobe, args, tools::large_packets_environment);
}

std::optional<std::string> our_ffprobe() { return tools::locate(tools::ffprobe_name); }

constexpr std::size_t klv_probe_bytes = 25;  // key, length byte, up to 8 length bytes

// What lies at a packet's position: its own bytes, a KLV header in front
// of them, or a KLV element of another length, whose value the demuxer
// turned into the packet (D-10's AES3 sound into PCM).
struct AtPosition {
  std::uint64_t header = 0;  // bytes of key and length to skip
  bool transformed = false;
};

AtPosition klv_at(std::span<const std::uint8_t> head, std::uint64_t size) {
  bytes::Reader r = bytes::make_reader(head);
  for (auto b : mxf::keys::ul_prefix)
    if (bytes::read_u8(r) != b) return {};
  bytes::skip(r, 12);
  const auto length = mxf::read_ber_length(r);
  if (!length) return {};
  if (*length != size) return {0, true};
  return {r.pos, false};
}

// Moves each packet past its KLV header; true when some packet is another
// length than the element at its position.
bool skip_klv_headers_of(const std::string& path, std::vector<Packet>& list) {
  auto file = files::open_for_reading(path);
  if (!file) return false;
  std::uint8_t head[klv_probe_bytes];
  bool transformed = false;
  for (auto& p : list) {
    if (!files::read_exact_at(file->fd, p.pos, head, texts::file_ends_early)) continue;
    const auto at = klv_at(head, p.size);
    p.pos += at.header;
    transformed |= at.transformed;
  }
  return transformed;
}

constexpr std::size_t timed_columns = 7;  // stream_index,pts_time,dts_time,duration_time,size,pos,flags

// Lines of stream_index, pts_time, dts_time, duration_time when `timed`,
// size, pos and flags, by stream.
PacketLists parse_stream_lines(std::string_view output, bool timed) {
  PacketLists lists;
  for (const auto& line : text::split_lines(output)) {
    auto f = split_fields(line);
    if (f.size() < (timed ? timed_columns : all_streams_columns)) continue;
    auto stream = parse_count(f[0]);
    std::optional<double> duration;
    if (timed) {
      duration = num::parse_f64(f[3]);
      f.erase(f.begin() + 3);
    }
    auto p = packet_from(f, 1);
    if (!stream || !p) continue;
    p->duration = duration.value_or(std::numeric_limits<double>::quiet_NaN());
    lists[*stream].push_back(*p);
  }
  return lists;
}

}  // namespace

std::string read_interval(Window window) {
  if (window.start <= 0) return "%" + num::fixed(window.end, 6);
  return sought_interval(window);
}

std::string two_read_intervals(Window earlier, Window later) {
  // The later window is read first: the earlier one's seek then goes back
  // to a packet at or before the first already listed (see
  // earlier_window_start). A window from the file's beginning is sought
  // there from far before any packet: a seek to 0 or just below would land
  // on a keyframe after an edit list's hidden pictures, and an interval
  // without a start would go on from where the first one stopped.
  const double earlier_start = earlier.start <= 0 ? before_any_packet : earlier.start;
  return read_interval(later) + "," + sought_interval(Window{earlier_start, earlier.end});
}

// Paths go to ffprobe as their own bytes: on Linux a name need not be
// UTF-8, and a repaired name would be another file.
std::vector<std::string> packets_args(const std::string& path, std::uint64_t stream,
                                      std::optional<Window> window) {
  return stream_packets_args(path, stream, window ? std::optional(read_interval(*window)) : std::nullopt);
}

std::vector<std::string> packets_all_args(const std::string& path, std::optional<Window> window) {
  std::vector<std::string> args = {"-v", "error"};
  add_window(args, window);
  for (const char* a : {"-show_entries", "packet=stream_index,pts_time,dts_time,pos,size,flags", "-of", "csv=p=0"})
    args.emplace_back(a);
  args.push_back(paths::absolute_path(path));
  return args;
}

std::vector<Packet> parse_packets(std::string_view output) {
  std::vector<Packet> list;
  for (auto& timed : parse_timed_packets(output)) list.push_back(timed.packet);
  return list;
}

PacketLists parse_packets_all(std::string_view output) { return parse_stream_lines(output, false); }

Result<std::vector<Packet>> packets_with(const std::string& ffprobe, const std::string& path,
                                         std::uint64_t stream, std::optional<Window> window) {
  auto out = run_ffprobe(ffprobe, packets_args(path, stream, window));
  if (!out) return out.failure();
  auto list = parse_packets(*out);
  skip_klv_headers(path, list);
  return list;
}

Result<TwoWindows> packets_in_two_windows_with(const std::string& ffprobe, const std::string& path,
                                               std::uint64_t stream, Window earlier, Window later) {
  auto out = run_ffprobe(ffprobe, stream_packets_args(path, stream, two_read_intervals(earlier, later)));
  const auto list = out ? parse_timed_packets(*out) : std::vector<TimedPacket>{};
  const auto split = earlier_window_start(list);
  if (!split) {
    // Read apart, side by side, as a window is read on its own: each costs
    // a whole ffprobe start. A failed run is read apart too: the far seek of
    // a window from the beginning is one a single window never makes.
    Background<Result<std::vector<Packet>>> later_read(
        [&] { return packets_with(ffprobe, path, stream, later); });
    auto earlier_read = packets_with(ffprobe, path, stream, earlier);
    if (!earlier_read) return earlier_read.failure();
    auto& later_packets = later_read.take();
    if (!later_packets) return later_packets.failure();
    return TwoWindows{std::move(*earlier_read), std::move(*later_packets)};
  }
  TwoWindows windows;
  for (std::size_t i = 0; i < list.size(); ++i)
    (i < *split ? windows.later : windows.earlier).push_back(list[i].packet);
  skip_klv_headers(path, windows.earlier);
  skip_klv_headers(path, windows.later);
  return windows;
}

Result<PacketLists> packets_all_with(const std::string& ffprobe, const std::string& path,
                                     std::optional<Window> window) {
  auto out = run_ffprobe(ffprobe, packets_all_args(path, window));
  if (!out) return out.failure();
  auto lists = parse_packets_all(*out);
  for (auto& [stream, list] : lists) skip_klv_headers(path, list);
  return lists;
}

Result<std::vector<Packet>> packets(const std::string& path, std::uint64_t stream, std::optional<Window> window) {
  auto ffprobe = our_ffprobe();
  if (!ffprobe) return fail(std::string(tools::texts::missing_ffprobe));
  return packets_with(*ffprobe, path, stream, window);
}

Result<PacketLists> packets_all(const std::string& path, std::optional<Window> window) {
  auto ffprobe = our_ffprobe();
  if (!ffprobe) return fail(std::string(tools::texts::missing_ffprobe));
  return packets_all_with(*ffprobe, path, window);
}

void skip_klv_headers(const std::string& path, std::vector<Packet>& list) { skip_klv_headers_of(path, list); }

// A whole file's listing needs only what the demuxer says of each packet.
// Without -nofind_stream_info, ffprobe would first decode pictures to fill
// in stream details nobody reads here, and hold that decoder's frames
// (7 MiB at 1080p). A window keeps them, unless the file's own index finds
// it: seeking elsewhere can depend on those details (an MXF file without
// an index is sought by its bit rate, and a fragmented MP4's packets get
// their durations from them).
std::vector<std::string> listing_args(const std::string& path, std::optional<Window> window, bool by_index) {
  std::vector<std::string> args = {"-v", "error"};
  if (!window || by_index) args.emplace_back("-nofind_stream_info");
  add_window(args, window);
  for (const char* a : {"-show_entries", "packet=stream_index,pts_time,dts_time,duration_time,size,pos,flags", "-of",
                        "csv=p=0"})
    args.emplace_back(a);
  args.push_back(paths::absolute_path(path));
  return args;
}

PacketLists parse_listing(std::string_view output) { return parse_stream_lines(output, true); }

Result<Listing> listing(const std::string& path, std::optional<Window> window, bool by_index) {
  auto ffprobe = our_ffprobe();
  if (!ffprobe) return fail(std::string(tools::texts::missing_ffprobe));
  auto out = run_ffprobe(*ffprobe, listing_args(path, window, by_index));
  if (!out) return out.failure();
  Listing l;
  l.lists = parse_listing(*out);
  for (auto& [stream, list] : l.lists)
    if (skip_klv_headers_of(path, list)) l.transformed.insert(stream);
  return l;
}

Result<std::vector<std::uint8_t>> read_at(const std::string& path, std::uint64_t offset, std::uint64_t count) {
  auto file = files::open_for_reading(path);
  if (!file) return file.failure();
  // The count comes from ffprobe's report of a file: no allocation beyond
  // what the file can hold.
  if (auto within = files::check_within_file(file->fd, offset, count, texts::file_ends_early); !within)
    return within.failure();
  std::vector<std::uint8_t> bytes(count);
  auto got = files::read_exact_at(file->fd, offset, bytes, texts::file_ends_early);
  if (!got) return got.failure();
  return bytes;
}

Result<PacketReader> open_packet_reader(const std::string& path, const std::vector<Packet>& packets,
                                        std::size_t first) {
  PacketReader reader;
  auto file = files::open_for_reading(path);
  if (!file) return file.failure();
  reader.file = std::move(*file);
  reader.packets = &packets;
  reader.index = first;
  return reader;
}

Result<bool> read_exact(PacketReader& reader, std::span<std::uint8_t> buffer) {
  if (!reader.packets) return false;
  const auto& list = *reader.packets;
  std::size_t filled = 0;
  while (reader.index < list.size()) {
    while (reader.offset >= list[reader.index].size) {
      ++reader.index;
      reader.offset = 0;
      if (reader.index >= list.size()) return false;
    }
    const Packet& p = list[reader.index];
    const std::uint64_t n = std::min<std::uint64_t>(p.size - reader.offset, buffer.size() - filled);
    auto got = files::read_exact_at(reader.file.fd, p.pos + reader.offset, buffer.subspan(filled, n), texts::file_ends_early);
    if (!got) return got.failure();
    reader.offset += n;
    filled += n;
    if (filled == buffer.size()) return true;
  }
  return false;
}

}  // namespace export_
