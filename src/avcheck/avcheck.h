// Track census: how many video and sound tracks the desktop's own media
// framework (GStreamer, which the web view's video element also plays
// through) sees in a file. The export verification asks it for a source
// and for the part written from it.
//
// The file is demuxed and parsed, not decoded: what counts is the streams
// a player is offered, and decoding large frames only costs memory and, in
// GStreamer's discoverer, could stall on parts whose sound runs ahead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace avcheck {

struct TrackCounts {
  std::uint32_t video = 0;
  std::uint32_t audio = 0;
  // GStreamer exposes no timecode tracks; always 0 here.
  std::uint32_t timecode = 0;
  bool operator==(const TrackCounts&) const = default;
};

// The counts, or nothing when GStreamer cannot tell: the path holds a NUL
// byte, the file can't be read or recognised, or no stream was announced.
// Safe from any thread; the first call initialises GStreamer once.
std::optional<TrackCounts> tracks(const std::string& path);

}  // namespace avcheck
