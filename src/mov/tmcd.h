// The QuickTime timecode track: its sample description, and the rebase of
// a stream-copied part's single timecode sample to the part's own start.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace mov {

// The first timecode sample description of a file.
struct TmcdInfo {
  std::uint32_t flags = 0;  // bit 0: drop-frame
  std::uint32_t timescale = 0;
  std::uint32_t frame_duration = 0;
  std::uint8_t frames = 0;  // frames per second the counter counts
  bool operator==(const TmcdInfo&) const = default;
};

// The description of the first timecode track whose sample description is
// "tmcd"; nothing when there is none; a failed file operation's message.
Result<std::optional<TmcdInfo>> find_tmcd(const std::string& path);

// The counter of the first sample of the first timecode track that has a
// timecode description: the big-endian number where its first chunk
// lies. Nothing when there is no such track or sample.
Result<std::optional<std::uint32_t>> first_tmcd_counter(const std::string& path);

// Folds the whole frames of the edit's media time of the first timecode
// track into its single sample's counter, in place, and leaves in the edit
// only what is less than a frame (zero when the part starts on a timecode
// frame). The answer is the number of frames added, or nothing when the
// part was left as it was (no whole frame to fold); "timecode out of
// range" when the counter would pass 32 bits.
Result<std::optional<std::uint64_t>> rebase_single_tmcd(const std::string& path);

}  // namespace mov
