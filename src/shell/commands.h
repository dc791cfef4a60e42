// The page's command table: every command the page may call, how its
// arguments are decoded, whether it runs inline on the main thread or as a
// task on a worker thread, and its body. No GTK here: the table runs and
// is tested without a display.
#pragma once

#include "base/app.h"
#include "base/json.h"
#include "base/strict_json.h"
#include "base/result.h"
#include "shell/args.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// What the bodies need from the desktop around them.
struct Host {
  // Events to every listener of the page; safe from any thread.
  app::Handle handle;
  // An exit request carrying a code: never held back. Safe from any thread.
  std::function<void(int code)> exit;
  // Shows the clip chooser and waits for the user; called on a worker
  // thread. Nothing: the user cancelled.
  std::function<std::optional<std::vector<std::string>>()> choose_clips;
};

enum class Runs { inline_on_main, task };

using Body = Result<json::Value> (*)(const Host& host, const Args& args);

struct Command {
  std::string_view name;
  Runs runs;
  Body body;
};

std::span<const Command> commands();
const Command* find_command(std::string_view name);

// Decodes and runs one command on the calling thread.
Result<json::Value> run_command(const Host& host, const Command& command, const strict_json::Node& args);

// Receives the answer: the value, or the rejection's text.
using Answer = std::function<void(Result<json::Value>)>;
// Runs a task's work somewhere other than the calling thread.
using TaskStarter = std::function<void(std::function<void()>)>;
// One detached thread per task.
void start_thread(std::function<void()> work);

// One call from the page. An unknown name and an inline command are
// answered before this returns; a task command is decoded and run by
// `start_task`, which answers later from its thread.
void dispatch(const Host& host, std::string_view name, const strict_json::Node& args, Answer answer,
              const TaskStarter& start_task = start_thread);

// The bodies of the player's commands, in their own file so the player
// can wire itself in without touching the table.
Result<json::Value> player_available(const Host& host, const Args& args);
Result<json::Value> player_load(const Host& host, const Args& args);
Result<json::Value> player_seek(const Host& host, const Args& args);
Result<json::Value> player_pause(const Host& host, const Args& args);
Result<json::Value> player_step(const Host& host, const Args& args);
Result<json::Value> player_stop(const Host& host, const Args& args);
Result<json::Value> player_time(const Host& host, const Args& args);
Result<json::Value> player_rect(const Host& host, const Args& args);
Result<json::Value> reveal_in_finder(const Host& host, const Args& args);

}  // namespace shell
