/*
 * Wraps getenv so that the value lookup and the yes-or-no checks share one rule for what counts as
 * set, and sends diagnostic text, newline included by the caller, to standard error.
 */
#include "shell/env.h"

#include "base/text.h"
#include "shell/keys.h"

#include <cstdio>
#include <cstdlib>

namespace shell {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

bool env_set(const char* name) { return env_value(name).has_value(); }

bool debug_enabled() { return env_set(keys::debug_env); }

void write_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace shell
