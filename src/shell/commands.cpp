/*
 * Runs the commands that the page calls by name and turns their results into JSON. `dispatch`
 * finds the name in one constant table, then runs the body on the calling thread or hands it to
 * the task starter; either way the result or the failure text goes to the answer callback. Most
 * bodies that take arguments follow one path: decode them with typed keys, return a decoding
 * failure unchanged, call into media or export code, convert what comes back. The bodies keep no
 * state here, but two of them write the shared `PENDING_EXPORTS` count.
 */
#include "shell/commands.h"

#include "base/text.h"
#include "export/records.h"
#include "export/run.h"
#include "media/pictures.h"
#include "media/preview_scope.h"
#include "media/probe.h"
#include "media/records.h"
#include "media/scan.h"
#include "shell/dev_options.h"
#include "shell/env.h"
#include "shell/keys.h"
#include "shell/open_url.h"
#include "shell/quit.h"
#include "shell/texts.h"
#include "tools/tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace shell {

namespace {

// These arguments are decoded by several bodies, so their keys are shared. A key written inside a
// body stays local because its type differs by command: "count" is 64-bit for pending exports but
// 32-bit for thumbnails.
const Key<std::string> path_key{"path", read_text};
const Key<double> t_key{"t", read_number};
const Key<double> duration_key{"duration", read_number};
const Key<std::uint32_t> width_key{"width", read_u32};

// JSON null is a successful answer without a value: the page's promise resolves, it is not
// rejected.
json::Value nothing() { return json::Value(nullptr); }

// The shell's own commands.

Result<json::Value> quit_now(const Host& host, const Args&) {
  // The count is cleared before the exit is requested, so exports the page had announced no longer
  // count as pending.
  PENDING_EXPORTS.exchange(0);
  // Calling an empty std::function throws, so a host without an exit function just gets the null
  // answer.
  if (host.exit) host.exit(0);
  return nothing();
}

Result<json::Value> open_tessel(const Host&, const Args&) {
  auto opened = open_in_browser(std::string(keys::maker_page), keys::url_opener);
  // `fmt::runtime` puts off the placeholder check until this call. A text whose placeholders do
  // not fit the arguments throws, and `run_command` turns that into a failed answer.
  if (!opened) return fail(fmt::format(fmt::runtime(texts::could_not_open), keys::maker_host, opened.error()));
  return nothing();
}

Result<json::Value> dev_options_command(const Host&, const Args&) { return to_json(dev_options()); }

Result<json::Value> set_pending_exports(const Host&, const Args& a) {
  auto got = decode(a, Key<std::uint64_t>{"count", read_u64});
  if (!got) return got.failure();
  auto [count] = *got;
  if (debug_enabled()) write_line(fmt::format(fmt::runtime(texts::quit_pending), count));
  // The page sends a total, not a change: 3 followed by 2 leaves 2 pending, not 5.
  PENDING_EXPORTS.exchange(count);
  return nothing();
}

Result<json::Value> choose_clips(const Host& host, const Args&) {
  if (!host.choose_clips) return nothing();
  auto chosen = host.choose_clips();
  // A cancelled chooser and a host without one both answer null, so the page can tell them from a
  // list of paths.
  if (!chosen) return nothing();
  json::Value paths = json::Value::array();
  // Linux file names are arbitrary bytes, while JSON text must be Unicode.
  for (const auto& p : *chosen) paths.push_back(text::utf8_lossy(p));
  return paths;
}

// Clip discovery and pictures.

Result<json::Value> scan_paths(const Host&, const Args& a) {
  auto got = decode(a, Key<std::vector<std::string>>{"paths", read_text_list});
  if (!got) return got.failure();
  // `decode` yields a tuple with one value per key, in the order the keys were given, so a single
  // key is read as element 0.
  return json::Value(media::scan_paths(std::get<0>(*got)));
}

Result<json::Value> allow_preview(const Host&, const Args& a) {
  auto got = decode(a, path_key);
  if (!got) return got.failure();
  auto admitted = media::allow_preview(std::get<0>(*got));
  if (!admitted) return admitted.failure();
  return nothing();
}

Result<json::Value> tools_status(const Host&, const Args&) { return tools::to_json(tools::tools_status()); }

Result<json::Value> probe_clip(const Host&, const Args& a) {
  auto got = decode(a, path_key);
  if (!got) return got.failure();
  auto info = media::probe_clip(std::get<0>(*got));
  if (!info) return info.failure();
  return media::to_json(*info);
}

Result<json::Value> timecode_at(const Host&, const Args& a) {
  auto got = decode(a, path_key, t_key);
  if (!got) return got.failure();
  auto [path, t] = *got;
  auto at = media::timecode_at(path, t);
  if (!at) return at.failure();
  // The result has two levels: the outer one says whether the lookup failed, the inner one whether
  // there is a timecode at all. Having none is a null answer, not a rejection.
  if (!*at) return nothing();
  return media::to_json(**at);
}

// Common ending of the four single-picture commands. The reference binds to the media call's
// temporary result, which lives until this function has returned its own copy.
Result<json::Value> picture(const Result<std::string>& made) {
  if (!made) return made.failure();
  return json::Value(*made);
}

Result<json::Value> clip_poster(const Host&, const Args& a) {
  auto got = decode(a, path_key, duration_key);
  if (!got) return got.failure();
  auto [path, duration] = *got;
  return picture(media::clip_poster(path, duration));
}

Result<json::Value> strip_picture(const Host&, const Args& a) {
  auto got = decode(a, path_key, t_key, width_key);
  if (!got) return got.failure();
  auto [path, t, width] = *got;
  return picture(media::strip_picture(path, t, width));
}

Result<json::Value> part_picture(const Host&, const Args& a) {
  auto got = decode(a, path_key, t_key);
  if (!got) return got.failure();
  auto [path, t] = *got;
  return picture(media::part_picture(path, t));
}

Result<json::Value> preview_frame(const Host&, const Args& a) {
  auto got = decode(a, path_key, t_key, width_key);
  if (!got) return got.failure();
  auto [path, t, width] = *got;
  return picture(media::preview_frame(path, t, width));
}

Result<json::Value> thumbnails(const Host&, const Args& a) {
  auto got = decode(a, path_key, duration_key, Key<std::uint32_t>{"count", read_u32}, width_key);
  if (!got) return got.failure();
  auto [path, duration, count, width] = *got;
  auto made = media::thumbnails(path, duration, count, width);
  if (!made) return made.failure();
  json::Value list = json::Value::array();
  // One entry is pushed per element, including an element without a picture, so positions in the
  // answer match those in `made`.
  for (const auto& p : *made) list.push_back(json::optional(p));
  return list;
}

// The export engine.

Result<json::Value> export_parts(const Host& host, const Args& a) {
  auto got = decode(a, Key<export_::ExportJob>{"job", read_export_job});
  if (!got) return got.failure();
  // Holds its worker thread until the results are there; the handle lets the engine send events to
  // the page in the meantime.
  auto results = export_::export_parts(host.handle, std::get<0>(*got));
  if (!results) return results.failure();
  json::Value list = json::Value::array();
  for (const auto& r : *results) list.push_back(export_::to_json(r));
  return list;
}

Result<json::Value> cancel_export(const Host&, const Args&) {
  export_::cancel_export();
  return nothing();
}

// A body marked `main` blocks the window while it runs, so it must return quickly. One marked
// `task` runs on another thread and must not touch GTK directly.
constexpr Runs main = Runs::inline_on_main;
constexpr Runs task = Runs::task;

// `cancel_export` is inline so that it can run while `export_parts` still occupies its own thread.
// Names must be unique, as the lookup stops at the first match.
const Command table[] = {
    {"quit_now", main, quit_now},
    {"open_tessel", main, open_tessel},
    {"dev_options", main, dev_options_command},
    {"set_pending_exports", main, set_pending_exports},
    {"choose_clips", task, choose_clips},
    {"scan_paths", main, scan_paths},
    {"allow_preview", main, allow_preview},
    {"tools_status", main, tools_status},
    {"probe_clip", task, probe_clip},
    {"timecode_at", task, timecode_at},
    {"clip_poster", task, clip_poster},
    {"strip_picture", task, strip_picture},
    {"part_picture", task, part_picture},
    {"preview_frame", task, preview_frame},
    {"thumbnails", task, thumbnails},
    {"export_parts", task, export_parts},
    {"cancel_export", main, cancel_export},
    {"player_available", main, player_available},
    {"player_load", main, player_load},
    {"player_seek", main, player_seek},
    {"player_pause", main, player_pause},
    {"player_step", main, player_step},
    {"player_stop", main, player_stop},
    {"player_time", main, player_time},
    {"player_rect", main, player_rect},
    {"reveal_in_finder", main, reveal_in_finder},
};

}  // namespace

std::span<const Command> commands() { return table; }

// Exact, case-sensitive match. The pointer stays valid for the whole run because the table is
// static, which lets tasks keep it.
const Command* find_command(std::string_view name) {
  auto it = std::find_if(std::begin(table), std::end(table), [&](const Command& c) { return c.name == name; });
  return it == std::end(table) ? nullptr : &*it;
}

Result<json::Value> run_command(const Host& host, const Command& command, const strict_json::Node& args) {
  try {
    // Bodies may throw only types derived from std::exception; anything else would leave a
    // detached thread and end the process.
    return command.body(host, Args{command.name, args});
  } catch (const std::exception& e) {
    // A body must never take the application down with it.
    return fail(e.what());
  }
}

// Nobody can join the thread, so `work` must own everything it uses. The std::thread constructor
// throws std::system_error when no thread can be started, which `dispatch` expects.
void start_thread(std::function<void()> work) { std::thread(std::move(work)).detach(); }

void dispatch(const Host& host, std::string_view name, const strict_json::Node& args, Answer answer,
              const TaskStarter& start_task) {
  const Command* command = find_command(name);
  if (command == nullptr) {
    answer(fail(fmt::format(fmt::runtime(texts::command_not_found), name)));
    return;
  }
  if (command->runs == Runs::inline_on_main) {
    answer(run_command(host, *command, args));
    return;
  }
  try {
    // Host, arguments and answer are captured as copies, since the caller's objects may be gone
    // once `dispatch` returns. The command is a plain pointer into the static table.
    start_task([host, command, args, answer] { answer(run_command(host, *command, args)); });
  } catch (const std::system_error&) {
    // With `start_thread` the exception comes before the work has begun, so this is the call's
    // only answer. The lambda took a copy of `answer`, which leaves this one usable.
    answer(fail(std::string(text::trim(texts::no_thread))));
  }
}

}  // namespace shell
