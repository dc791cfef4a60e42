// Packet lists as ffprobe reports them, and the payload bytes they point at.
//
// The cut-point search reads the packets of one stream around a point; the
// verification reads every stream of a part and of its source and compares
// the payloads through PacketReader.
#pragma once

#include "base/files.h"
#include "base/result.h"

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace export_ {

struct Packet {
  double pts = 0;         // seconds; dts when pts is unknown; NaN when neither is known
  std::uint64_t pos = 0;  // byte offset of the payload in the file
  std::uint64_t size = 0;
  bool key = false;
  bool discard = false;  // players are to skip it
  double duration = std::numeric_limits<double>::quiet_NaN();  // seconds; NaN when unknown
  double dts = std::numeric_limits<double>::quiet_NaN();       // decode time, seconds; NaN when unknown
  bool pts_known = true;  // the demuxer knew when it is shown, not only when decoded
};

using PacketLists = std::map<std::uint64_t, std::vector<Packet>>;

// A time window in ffprobe's own (absolute) packet times.
struct Window {
  double start = 0;
  double end = 0;
};

// A window start before any packet of any file: such a window is read
// from the file's beginning.
inline constexpr double before_any_packet = -1e9;

// The packets of one stream, or of all streams, in file order, with the
// KLV headers of MXF essence skipped. ffprobe is the one next to our
// executable.
Result<std::vector<Packet>> packets(const std::string& path, std::uint64_t stream,
                                    std::optional<Window> window);
Result<PacketLists> packets_all(const std::string& path, std::optional<Window> window);

// The same with a given ffprobe.
Result<std::vector<Packet>> packets_with(const std::string& ffprobe, const std::string& path,
                                         std::uint64_t stream, std::optional<Window> window);
Result<PacketLists> packets_all_with(const std::string& ffprobe, const std::string& path,
                                     std::optional<Window> window);

// The packets of one stream in two windows, `earlier` starting before
// `later`, read by one ffprobe run where its output can be told apart, and
// by one run per window where it cannot.
struct TwoWindows {
  std::vector<Packet> earlier;
  std::vector<Packet> later;
};
Result<TwoWindows> packets_in_two_windows_with(const std::string& ffprobe, const std::string& path,
                                               std::uint64_t stream, Window earlier, Window later);

// The pieces, for tests.
std::string read_interval(Window window);
std::string two_read_intervals(Window earlier, Window later);
std::vector<std::string> packets_args(const std::string& path, std::uint64_t stream,
                                      std::optional<Window> window);
std::vector<std::string> packets_all_args(const std::string& path, std::optional<Window> window);
std::vector<Packet> parse_packets(std::string_view output);
PacketLists parse_packets_all(std::string_view output);

// The packets of every stream of a file with their durations, as the
// proof of a part reads them, and the streams whose packets are not their
// bytes at their positions: an MXF element of another length than the
// packet, whose value the demuxer turned into the packet (D-10's AES3
// sound into PCM). Those are compared by ffprobe's hashes of the payloads.
struct Listing {
  PacketLists lists;
  std::set<std::uint64_t> transformed;
};
// `by_index`: the file says where each of its samples lies (a QuickTime
// file that is not fragmented), so a window is found from that alone.
Result<Listing> listing(const std::string& path, std::optional<Window> window, bool by_index = false);
std::vector<std::string> listing_args(const std::string& path, std::optional<Window> window, bool by_index = false);
PacketLists parse_listing(std::string_view output);

// ffprobe gives an MXF packet's position as the start of its KLV packet;
// this moves `pos` past key and length where the bytes there show one
// whose length is the packet's size. Packets it cannot read stay as they are.
void skip_klv_headers(const std::string& path, std::vector<Packet>& list);

// Exactly `count` bytes at `offset`; the system's text when the file ends
// first or cannot be read.
Result<std::vector<std::uint8_t>> read_at(const std::string& path, std::uint64_t offset, std::uint64_t count);

// The payloads of consecutive packets of one stream as one byte stream.
struct PacketReader {
  files::Handle file;
  const std::vector<Packet>* packets = nullptr;  // borrowed
  std::size_t index = 0;                         // the packet being read
  std::uint64_t offset = 0;                      // bytes of it already delivered
};

// A reader over `packets` (which must outlive it), starting at packet `first`.
Result<PacketReader> open_packet_reader(const std::string& path, const std::vector<Packet>& packets,
                                        std::size_t first);
// true: the buffer is full; false: the packets ran out first.
Result<bool> read_exact(PacketReader& reader, std::span<std::uint8_t> buffer);

}  // namespace export_
