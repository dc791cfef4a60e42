// Track census: how many video and sound tracks the desktop's own media
// framework (GStreamer, which the web view's video element also plays
// through) sees in a file. The export verification asks it for a source
// and for the part written from it.
//
// GStreamer's demuxers can crash on damaged files, so the census runs in a
// child process, the helper kelvane-census beside our executable, with a
// time limit: a child that dies, is killed or runs past its limit answers
// nothing, as a file GStreamer cannot read does, and we go on.
//
// The file is demuxed and parsed, not decoded: what counts is the streams
// a player is offered, and decoding large frames only costs memory and, in
// GStreamer's discoverer, could stall on parts whose sound runs ahead.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avcheck {

struct TrackCounts {
  std::uint32_t video = 0;
  std::uint32_t audio = 0;
  // GStreamer exposes no timecode tracks; always 0 here.
  std::uint32_t timecode = 0;
  bool operator==(const TrackCounts&) const = default;
};

using Census = std::optional<TrackCounts>;

inline constexpr std::string_view helper_name = "kelvane-census";
// Long enough for any file GStreamer can announce; a hung demuxer is
// given up after it.
inline constexpr std::chrono::seconds limit_per_file{30};

// The counts, or nothing when GStreamer cannot tell: the path holds a NUL
// byte, the file can't be read or recognised, no stream was announced, or
// the census child failed. Safe from any thread.
Census tracks(const std::string& path);
// Several files by one child, in order; a child that ends early leaves
// the files after the last it answered with nothing.
std::vector<Census> tracks_of(const std::vector<std::string>& paths);
// The same with a given helper and time limit.
std::vector<Census> tracks_with(const std::string& helper, const std::vector<std::string>& paths,
                                std::chrono::milliseconds limit);

// The census in this process: the helper's own work. The first call
// initialises GStreamer once.
Census tracks_here(const std::string& path);

// The helper's answer line for one file ("1 2", or "-" for nothing), and
// its reading.
std::string answer_line(const Census& counts);
Census read_answer(std::string_view line);

}  // namespace avcheck
