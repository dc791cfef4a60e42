// The quit negotiation: a quit is held back while the page has parts on
// its export list that were not exported, and the page is asked instead.
#pragma once

#include "base/app.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace shell {

// The number of export-list items the page last reported as not yet
// exported. Written by set_pending_exports and quit_now, read when a quit
// is wanted.
extern std::atomic<std::uint64_t> PENDING_EXPORTS;

// True when the quit must be held back: "confirm-quit" with the pending
// count has then gone to the page. False when the application may go.
bool ask_before_quit(const app::Handle& handle);

// The test-quit delay from KELVANE_TEST_QUIT's value: an unsigned decimal
// number (digits, an optional leading '+'), else 8 seconds.
std::uint64_t test_quit_delay_s(const std::string& value);

// The debug line of an exit request: "... code None" without a code,
// "... code Some(0)" with code 0.
std::string exit_request_line(std::optional<int> code);

}  // namespace shell
