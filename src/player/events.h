// libmpv's events turned into the page's "player-state", "player-loaded" and
// "player-failed", and the diagnostics line.
#pragma once

#include "base/json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace player {

// The payload of "player-state".
struct PlayerState {
  double time = 0;       // "time-pos"; 0 when it can't be read
  double duration = 0;   // "duration"; 0 when it can't be read
  bool paused = true;    // "pause"; true when it can't be read
  bool eof = false;      // "eof-reached"; false when it can't be read
};
json::Value to_json(const PlayerState& s);

// Reads the four properties, each with its fallback.
PlayerState read_state();

// Changes of "time-pos" reach the page at most once per 33 ms; a change
// that comes sooner is dropped, not delayed. Every other property change
// is always sent. Only property changes move the last emission.
struct Thinning {
  std::int64_t last_emit_ns;
};
inline constexpr std::int64_t time_gap_ns = 33'000'000;
bool should_emit(Thinning& thinning, std::string_view property, std::int64_t now_ns);

// Sends "player-state" when the application handle is set.
void emit_state();

// The event thread's body: runs until libmpv shuts down.
void event_loop();

// The diagnostics thread's body, when KELVANE_DEBUG is set: one line a second.
void debug_loop();
std::string debug_line();

}  // namespace player
