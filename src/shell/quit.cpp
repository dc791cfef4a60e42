#include "shell/quit.h"

#include "base/num.h"
#include "shell/env.h"
#include "shell/keys.h"
#include "shell/texts.h"

#include <fmt/format.h>

namespace shell {

std::atomic<std::uint64_t> PENDING_EXPORTS{0};

bool ask_before_quit(const app::Handle& handle) {
  const std::uint64_t n = PENDING_EXPORTS.load();
  if (n == 0) return false;
  if (debug_enabled()) write_line(fmt::format(fmt::runtime(texts::quit_asking), n));
  try {
    app::send(handle, keys::confirm_quit_event, json::Value(n));
  } catch (...) {
    // The quit is held back even when the page could not be told.
  }
  return true;
}

std::uint64_t test_quit_delay_s(const std::string& value) {
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // parse_u64 alone would take a '-' sign; only digits count here.
  bool all_digits = !digits.empty();
  for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  if (!all_digits) return keys::test_quit_default_s;
  return num::parse_u64(digits).value_or(keys::test_quit_default_s);
}

std::string exit_request_line(std::optional<int> code) {
  std::string shown = code ? fmt::format("Some({})", *code) : std::string("None");
  return fmt::format(fmt::runtime(texts::quit_exit_requested), shown);
}

}  // namespace shell
