// The player's commands. Until the native player is built into the
// application, every one decodes its arguments like the real body will and
// answers that there is no player; player_available answers false.
#include "shell/commands.h"
#include "shell/texts.h"

namespace shell {

namespace {
Failure no_player() { return fail(std::string(texts::player_missing)); }
}  // namespace

Result<json::Value> player_available(const Host&, const Args&) { return json::Value(false); }

Result<json::Value> player_load(const Host&, const Args& a) {
  auto got = decode(a, Key<std::string>{"path", read_text}, Key<double>{"start", read_number});
  if (!got) return got.failure();
  return no_player();
}

Result<json::Value> player_seek(const Host&, const Args& a) {
  auto got = decode(a, Key<double>{"t", read_number}, Key<bool>{"exact", read_bool});
  if (!got) return got.failure();
  return no_player();
}

Result<json::Value> player_pause(const Host&, const Args& a) {
  auto got = decode(a, Key<bool>{"paused", read_bool});
  if (!got) return got.failure();
  return no_player();
}

Result<json::Value> player_step(const Host&, const Args& a) {
  auto got = decode(a, Key<bool>{"forward", read_bool});
  if (!got) return got.failure();
  return no_player();
}

Result<json::Value> player_stop(const Host&, const Args&) { return no_player(); }

Result<json::Value> player_time(const Host&, const Args&) { return json::Value(0.0); }

Result<json::Value> player_rect(const Host&, const Args& a) {
  const Key<double> x{"x", read_number}, y{"y", read_number}, w{"w", read_number}, h{"h", read_number},
      page_h{"pageH", read_number};
  auto got = decode(a, x, y, w, h, page_h, Key<bool>{"visible", read_bool});
  if (!got) return got.failure();
  return no_player();
}

Result<json::Value> reveal_in_finder(const Host&, const Args& a) {
  auto got = decode(a, Key<std::vector<std::string>>{"paths", read_text_list});
  if (!got) return got.failure();
  return fail(std::string(texts::reveal_missing));
}

}  // namespace shell
