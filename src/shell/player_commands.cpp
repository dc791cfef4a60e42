// The player's commands: each decodes its arguments and hands them to the
// preview player, whose error text goes to the page unchanged.
#include "player/player.h"
#include "shell/commands.h"

namespace shell {

namespace {
// Shared by the commands whose player call yields no value: success becomes JSON null.
Result<json::Value> answer(const Result<void>& done) {
  if (!done) return done.failure();
  return json::Value(nullptr);
}
}  // namespace

Result<json::Value> player_available(const Host&, const Args&) { return json::Value(player::available()); }

// The values come back in the order the keys are listed, so the binding below must follow it; a
// failed decode returns before the player is touched.
Result<json::Value> player_load(const Host&, const Args& a) {
  auto got = decode(a, Key<std::string>{"path", read_text}, Key<double>{"start", read_number});
  if (!got) return got.failure();
  auto [path, start] = *got;
  return answer(player::load(path, start));
}

Result<json::Value> player_seek(const Host&, const Args& a) {
  auto got = decode(a, Key<double>{"t", read_number}, Key<bool>{"exact", read_bool});
  if (!got) return got.failure();
  auto [t, exact] = *got;
  return answer(player::seek(t, exact));
}

Result<json::Value> player_pause(const Host&, const Args& a) {
  auto got = decode(a, Key<bool>{"paused", read_bool});
  if (!got) return got.failure();
  // The decoded values form a tuple even for a single key, hence the std::get<0>.
  return answer(player::pause(std::get<0>(*got)));
}

Result<json::Value> player_step(const Host&, const Args& a) {
  auto got = decode(a, Key<bool>{"forward", read_bool});
  if (!got) return got.failure();
  return answer(player::step(std::get<0>(*got)));
}

Result<json::Value> player_stop(const Host&, const Args&) { return answer(player::stop()); }

// Replies with the player's value itself, not with the null of answer(), and has no failure path
// of its own.
Result<json::Value> player_time(const Host&, const Args&) { return json::Value(player::time()); }

Result<json::Value> player_rect(const Host&, const Args& a) {
  // All five are numbers, so two swapped names would still compile and give the player a wrong
  // rectangle: keep the decode, the binding and the call in one order. The page writes "pageH",
  // not "page_h".
  const Key<double> x{"x", read_number}, y{"y", read_number}, w{"w", read_number}, h{"h", read_number},
      page_h{"pageH", read_number};
  auto got = decode(a, x, y, w, h, page_h, Key<bool>{"visible", read_bool});
  if (!got) return got.failure();
  auto [x_v, y_v, w_v, h_v, page_h_v, visible] = *got;
  return answer(player::rect(x_v, y_v, w_v, h_v, page_h_v, visible));
}

// The whole list goes to the player in one call, not path by path.
Result<json::Value> reveal_in_finder(const Host&, const Args& a) {
  auto got = decode(a, Key<std::vector<std::string>>{"paths", read_text_list});
  if (!got) return got.failure();
  return answer(player::reveal(std::get<0>(*got)));
}

}  // namespace shell
