/*
 * Wraps libmpv's C interface in C++ types. The command and property routines load the shared MPV
 * handle afresh on each call and, when it is null, return their own no-player answer without
 * calling libmpv. Names, values and command words pass through cstr on the way in. Commands are
 * laid out by Words, and check turns their status into a Result.
 */
#include "player/mpv_calls.h"

#include "base/num.h"
#include "base/text.h"
#include "player/state.h"
#include "player/texts.h"

#include <mpv/client.h>

#include <fmt/format.h>

namespace player {

// C code reads a string up to its first NUL, so one inside the text would silently cut off the
// rest. With it removed, "a", NUL, "b" arrives as "ab".
std::string cstr(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\0') out.push_back(c);
  return out;
}

// Positive statuses count as success too. Only a negative one is looked up in libmpv's error
// texts.
Result<void> check(int status, std::string_view what) {
  if (status >= 0) return ok();
  return fail(fmt::format(fmt::runtime(texts::check_failed), what, text::utf8_lossy(mpv_error_string(status))));
}

std::string six_decimals(double v) {
  if (!(v > 0)) v = 0;  // negatives, -0 and not-a-number alike
  return num::fixed(v, 6);
}

namespace {

// A command's words as libmpv takes them: C strings closed by a null pointer.
struct Words {
  explicit Words(const std::vector<std::string>& words) {
    owned.reserve(words.size());
    for (const auto& w : words) owned.push_back(cstr(w));
    // Pointers are taken only once owned is complete. A short string keeps its characters inside
    // the string object, so a vector that grew afterwards would leave earlier pointers dangling.
    for (const auto& w : owned) args.push_back(w.c_str());
    args.push_back(nullptr);
  }
  // args points into these strings, so a copied Words would still point into the one it was copied
  // from.
  std::vector<std::string> owned;
  std::vector<const char*> args;
};

// The view points into the caller's list and holds only while that list is unchanged. An empty
// list gives an empty name.
std::string_view first_word(const std::vector<std::string>& words) {
  return words.empty() ? std::string_view() : words.front();
}

// A matching key whose value isn't a 64-bit integer is passed over, so 0 can mean no map, no such
// key, another type or a real 0.
std::int64_t integer_member(const mpv_node& node, std::string_view key) {
  if (node.format != MPV_FORMAT_NODE_MAP || node.u.list == nullptr) return 0;
  for (int i = 0; i < node.u.list->num; ++i) {
    const mpv_node& value = node.u.list->values[i];
    if (key == node.u.list->keys[i] && value.format == MPV_FORMAT_INT64) return value.u.int64;
  }
  return 0;
}

}  // namespace

Result<void> command(const std::vector<std::string>& words) {
  mpv_handle* mpv = MPV.load();
  if (mpv == nullptr) return fail(std::string(texts::not_available));
  Words w(words);
  return check(mpv_command(mpv, w.args.data()), first_word(words));
}

Result<std::int64_t> command_answering(const std::vector<std::string>& words, std::string_view key) {
  mpv_handle* mpv = MPV.load();
  if (mpv == nullptr) return fail(std::string(texts::not_available));
  Words w(words);
  mpv_node answer{};
  auto done = check(mpv_command_ret(mpv, w.args.data(), &answer), first_word(words));
  if (!done) return done.failure();
  // The integer is copied out before the node is freed, as freeing releases the list with its keys
  // and values.
  std::int64_t value = integer_member(answer, key);
  mpv_free_node_contents(&answer);
  return value;
}

std::optional<double> get_double(std::string_view name) {
  mpv_handle* mpv = MPV.load();
  if (mpv == nullptr) return std::nullopt;
  double v = 0;
  if (mpv_get_property(mpv, cstr(name).c_str(), MPV_FORMAT_DOUBLE, &v) < 0) return std::nullopt;
  return v;
}

std::optional<bool> get_flag(std::string_view name) {
  mpv_handle* mpv = MPV.load();
  if (mpv == nullptr) return std::nullopt;
  // libmpv writes a flag as a C int, so a bool would be too small to receive it.
  int v = 0;
  if (mpv_get_property(mpv, cstr(name).c_str(), MPV_FORMAT_FLAG, &v) < 0) return std::nullopt;
  return v != 0;
}

std::string get_string(std::string_view name) {
  mpv_handle* mpv = MPV.load();
  if (mpv == nullptr) return {};
  char* v = nullptr;
  int status = mpv_get_property(mpv, cstr(name).c_str(), MPV_FORMAT_STRING, &v);
  if (status < 0 || v == nullptr) return fmt::format(fmt::runtime(texts::status_in_brackets), status);
  std::string out = text::utf8_lossy(v);
  // libmpv allocated this string, so it goes back through mpv_free, after the copy is made.
  mpv_free(v);
  return out;
}

int set_string(std::string_view name, std::string_view value) {
  mpv_handle* mpv = MPV.load();
  // This status is negative, so a caller that passes it to check gets a failure.
  if (mpv == nullptr) return MPV_ERROR_UNINITIALIZED;
  return mpv_set_property_string(mpv, cstr(name).c_str(), cstr(value).c_str());
}

}  // namespace player
