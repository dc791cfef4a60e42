/*
 * Words the rejections of a command's arguments; missing_arg builds only the reason and leaves the
 * shared lead-in to invalid_args.
 */
#include "shell/args.h"

#include "shell/texts.h"

#include <fmt/format.h>

namespace shell {

Failure invalid_args(const Args& a, std::string_view key, std::string_view reason) {
  return fail(fmt::format(fmt::runtime(texts::invalid_args), key, a.command, reason));
}

Failure missing_arg(const Args& a, std::string_view key) {
  return invalid_args(a, key, fmt::format(fmt::runtime(texts::missing_key), a.command, key));
}

}  // namespace shell
