// Every call into libmpv goes through these few routines.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace player {

// The text's bytes with every NUL removed; c_str() adds the one terminating
// NUL. Everything handed to libmpv or the dynamic loader goes through it.
std::string cstr(std::string_view s);

// Nothing for a status of 0 or more; otherwise "{what}: {libmpv's message}".
Result<void> check(int status, std::string_view what);

// max(v, 0) with six decimals, not-a-number as 0: 12.5 -> "12.500000".
std::string six_decimals(double v);

// Runs a libmpv command; a failure reads "{first word}: {libmpv's message}".
// Without a player: "The player is not available".
Result<void> command(const std::vector<std::string>& words);
// The same, answering the integer under `key` in libmpv's result of the
// command (0 when there is none).
Result<std::int64_t> command_answering(const std::vector<std::string>& words, std::string_view key);

// Property reads; nothing when libmpv answers a negative status or there is
// no player.
std::optional<double> get_double(std::string_view name);
std::optional<bool> get_flag(std::string_view name);
// A string property, or libmpv's status as "<{}>"; empty without a player.
std::string get_string(std::string_view name);

// Sets a property from its text form; libmpv's status, or a negative one
// without a player.
int set_string(std::string_view name, std::string_view value);

}  // namespace player
