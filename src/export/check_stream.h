// The proof of one stream of a written part: its packets must be, size by
// size and byte by byte, one unbroken run of the source's packets, and that
// run must cover the cut.
#pragma once

#include "base/app.h"
#include "base/result.h"
#include "export/packets.h"
#include "export/records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace export_ {

// Payload hashes of one stream's packets by byte position. MPEG-TS
// positions point at the transport packet, not at the payload, so those
// payloads are compared through ffprobe's hash of each packet.
using PacketHashes = std::map<std::uint64_t, std::string>;
using StreamHashes = std::map<std::uint64_t, PacketHashes>;

// The packet lists of a file with ffprobe's MD5 of every payload. ffprobe
// gives some transport-stream packets no position at all, so here `pos`
// is each packet's place in the file's packet order, the key of its hash.
struct HashedPackets {
  PacketLists lists;
  StreamHashes hashes;
};
Result<HashedPackets> hashed_packets(const std::string& path, std::optional<Window> window);
HashedPackets parse_hashed_packets(const std::string& ffprobe_json);

// Where the "verify" progress of one stream stands among all streams.
struct VerifyProgress {
  app::Handle handle;
  std::string id;
  std::uint64_t position = 0;  // in the verification order, from 0
  double total = 1;            // streams to verify, at least 1
};

// Where a stream's time starts: the part time of its first packet and the
// source time of the source packet it matched. Every packet of a part is
// where the source has it, relative to the first picture.
struct TimeReference {
  double part = 0;
  double source = 0;
};

// How uncompressed sound lays out its samples: the bytes of one sample of
// every channel, and samples a second.
struct SampleLayout {
  std::uint64_t frame_bytes = 0;
  double rate = 0;
  bool operator==(const SampleLayout&) const = default;
};

// One stream to prove. Times are in the source's own packet times.
struct StreamTask {
  std::string source;
  std::string part;
  std::uint64_t index = 0;
  std::string kind;  // "Video", "Audio", "Timecode" or "Data"
  std::vector<Packet> part_packets;
  std::vector<Packet> source_packets;
  double cut_start = 0;
  double cut_end = 0;
  std::optional<double> video_offset;
  // The first picture's reference, once the picture stream was proved;
  // without one a stream is timed against its own first packet.
  std::optional<TimeReference> picture_reference;
  // One picture's length at the effective rate, seconds; without it, the
  // usual distance between the source's packets.
  std::optional<double> frame;
  std::optional<double> pictures_start;   // picture streams: where the source says its pictures start
  std::optional<double> pictures_end;     // picture streams: where the source says its pictures end
  std::optional<double> declared_length;  // picture streams: how long the part says the stream lasts
  double declared_start = 0;              // from when: the part stream's start time, in its packet times
  double time_offset = 0;                 // the source's start time, taken off the times shown
  // The cut runs to the source's end: a picture the source shows after the
  // end it declares (a phone's last picture, a few microseconds past it)
  // is the cut's too.
  bool to_the_end = false;
  bool warm_up_expected = false;  // compressed sound: the packet before the cut belongs in the part
  // Uncompressed sound: proved by its samples, wherever the readers of the
  // two files split them into packets.
  std::optional<SampleLayout> samples;
  // Set for MPEG-TS files: compare hashes instead of bytes at `pos`.
  std::optional<PacketHashes> part_hashes;
  std::optional<PacketHashes> source_hashes;
};

struct StreamProof {
  StreamCheck check;
  std::optional<double> offset;  // source time of the run minus part time
  std::optional<TimeReference> reference;  // of the run, when it was found
};

// The proof, or a failure text: a read error or "Cancelled".
Result<StreamProof> check_stream(const StreamTask& task, const VerifyProgress& progress);

// Where the part's first packet belongs in the source's time: where the
// part's picture places it, else at the cut's start.
double expected_first_time(const StreamTask& task);

}  // namespace export_
