// The page's command table without a window: names and how they run, the
// decoding of every kind of argument, the rejections' exact texts, and the
// shell's own bodies.
#include "media/preview_scope.h"
#include "shell/commands.h"
#include "support/support.h"
#include "shell/open_url.h"
#include "shell/quit.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <future>
#include <mutex>
#include <thread>

namespace {

using shell::Runs;

// Events sent through a recording host, in order of arrival. The sender takes the lock because a
// command that runs as a task may send from a thread other than the test's.
struct Recorded {
  std::mutex lock;
  std::vector<std::pair<std::string, json::Value>> events;
};

// The host keeps a reference to `r` and the pointer `exits`, so both must outlive it and whatever
// it starts. Exit codes are stored instead of ending the test program, and are dropped when
// `exits` is null.
shell::Host recording_host(Recorded& r, std::vector<int>* exits = nullptr) {
  shell::Host host;
  host.handle.send_event = [&r](std::string_view event, const json::Value& payload) {
    std::lock_guard<std::mutex> hold(r.lock);
    r.events.emplace_back(std::string(event), payload);
  };
  host.exit = [exits](int code) {
    if (exits) exits->push_back(code);
  };
  return host;
}

// Runs one call to its answer, inline or task alike.
Result<json::Value> call(const shell::Host& host, std::string_view name, const std::string& args_json) {
  // Stays empty until the callback runs, which keeps a command that never answered apart from one
  // that answered null.
  std::optional<Result<json::Value>> answer;
  auto args = strict_json::parse(args_json);
  // Text that does not parse comes back as a failure too, so a test that only checks for failure
  // cannot tell a typo in its JSON from a rejection by the command.
  if (!args) return args.failure();
  // The last argument is how tasks are run. Here it calls the work at once, so the answer is in
  // before dispatch returns and the callback may safely refer to the local `answer`.
  shell::dispatch(host, name, *args, [&](Result<json::Value> a) { answer.emplace(a); },
                  [](std::function<void()> work) { work(); });
  return answer ? *answer : Result<json::Value>(fail("no answer"));
}

// Names are compared by position, so this list must keep the order of the command table: a command
// inserted in the middle goes in the same place here.
TEST(CommandTable, EveryCommandIsRegisteredOnceWithHowItRuns) {
  const std::pair<const char*, Runs> want[] = {
      {"quit_now", Runs::inline_on_main},        {"open_tessel", Runs::inline_on_main},
      {"dev_options", Runs::inline_on_main},     {"set_pending_exports", Runs::inline_on_main},
      {"choose_clips", Runs::task},              {"scan_paths", Runs::inline_on_main},
      {"allow_preview", Runs::inline_on_main},   {"tools_status", Runs::inline_on_main},
      {"probe_clip", Runs::task},                {"timecode_at", Runs::task},
      {"clip_poster", Runs::task},               {"strip_picture", Runs::task},
      {"part_picture", Runs::task},              {"preview_frame", Runs::task},
      {"thumbnails", Runs::task},                {"export_parts", Runs::task},
      {"cancel_export", Runs::inline_on_main},   {"player_available", Runs::inline_on_main},
      {"player_load", Runs::inline_on_main},     {"player_seek", Runs::inline_on_main},
      {"player_pause", Runs::inline_on_main},    {"player_step", Runs::inline_on_main},
      {"player_stop", Runs::inline_on_main},     {"player_time", Runs::inline_on_main},
      {"player_rect", Runs::inline_on_main},     {"reveal_in_finder", Runs::inline_on_main},
  };
  // Has to stop the test when the sizes differ, since the loop indexes both lists by the length of
  // `want`.
  ASSERT_EQ(shell::commands().size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(shell::commands()[i].name, want[i].first);
    EXPECT_EQ(shell::commands()[i].runs, want[i].second);
  }
}

TEST(CommandTable, Rejections) {
  struct Case {
    const char* command;
    const char* args;
    const char* rejection;
  };
  // Texts are compared whole, backquotes and punctuation included. The parser passes repeated keys
  // on, so `{"count":1,"count":2}` is rejected by the command's decoder and not as bad JSON.
  // 4294967296 is 2^32, one more than a u32 can hold.
  const Case cases[] = {
      {"nope", "{}", "Command nope not found"},
      {"Quit_now", "{}", "Command Quit_now not found"},
      {"set_pending_exports", "{}",
       "invalid args `count` for command `set_pending_exports`: command set_pending_exports missing required key "
       "count"},
      {"set_pending_exports", "null",
       "invalid args `count` for command `set_pending_exports`: command set_pending_exports missing required key "
       "count"},
      {"set_pending_exports", R"({"count":-1})",
       "invalid args `count` for command `set_pending_exports`: invalid value: integer `-1`, expected u64"},
      {"set_pending_exports", R"({"count":2.5})",
       "invalid args `count` for command `set_pending_exports`: invalid type: floating point `2.5`, expected u64"},
      {"set_pending_exports", R"({"count":"3"})",
       "invalid args `count` for command `set_pending_exports`: invalid type: string \"3\", expected u64"},
      {"set_pending_exports", R"({"count":null})",
       "invalid args `count` for command `set_pending_exports`: invalid type: null, expected u64"},
      {"set_pending_exports", R"({"count":1,"count":2})",
       "invalid args `count` for command `set_pending_exports`: duplicate field `count`"},
      {"probe_clip", "{}", "invalid args `path` for command `probe_clip`: command probe_clip missing required key path"},
      {"probe_clip", R"({"path":["a"]})",
       "invalid args `path` for command `probe_clip`: invalid type: sequence, expected a string"},
      {"timecode_at", R"({"path":"a","t":true})",
       "invalid args `t` for command `timecode_at`: invalid type: boolean `true`, expected f64"},
      {"timecode_at", R"({"t":1})",
       "invalid args `path` for command `timecode_at`: command timecode_at missing required key path"},
      // Keys are decoded in the table's order: the first bad one is named.
      {"player_rect", R"({"visible":1})",
       "invalid args `x` for command `player_rect`: command player_rect missing required key x"},
      {"player_rect", R"({"x":1,"y":"a","w":{}})",
       "invalid args `y` for command `player_rect`: invalid type: string \"a\", expected f64"},
      {"player_rect", R"({"x":1,"y":2,"w":3,"h":4,"visible":true})",
       "invalid args `pageH` for command `player_rect`: command player_rect missing required key pageH"},
      {"player_rect", R"({"x":1,"y":2,"w":3,"h":4,"pageH":5,"visible":"yes"})",
       "invalid args `visible` for command `player_rect`: invalid type: string \"yes\", expected a boolean"},
      {"strip_picture", R"({"path":"a","t":1,"width":4294967296})",
       "invalid args `width` for command `strip_picture`: invalid value: integer `4294967296`, expected u32"},
      {"thumbnails", R"({"path":"a","duration":1,"count":-1,"width":1})",
       "invalid args `count` for command `thumbnails`: invalid value: integer `-1`, expected u32"},
      {"preview_frame", R"({"path":"a","t":1,"width":1.5})",
       "invalid args `width` for command `preview_frame`: invalid type: floating point `1.5`, expected u32"},
      {"scan_paths", R"({"paths":"a"})",
       "invalid args `paths` for command `scan_paths`: invalid type: string \"a\", expected a sequence"},
      {"scan_paths", R"({"paths":["a",1]})",
       "invalid args `paths` for command `scan_paths`: invalid type: integer `1`, expected a string"},
      {"player_pause", R"({"paused":0})",
       "invalid args `paused` for command `player_pause`: invalid type: integer `0`, expected a boolean"},
      {"export_parts", R"({"job":{}})", "invalid args `job` for command `export_parts`: missing field `parts`"},
      {"export_parts", R"({"job":{"parts":[],"outDir":"/tmp","parts":[],"handles":0}})",
       "invalid args `job` for command `export_parts`: duplicate field `parts`"},
      {"export_parts", R"({"job":[]})",
       "invalid args `job` for command `export_parts`: invalid length 0, expected struct ExportJob with 3 elements"},
  };
  Recorded r;
  auto host = recording_host(r);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto got = call(host, c.command, c.args);
    // Ends the test at the first call that was accepted, because a successful result has no error
    // to compare.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.rejection);
  }
}

// PENDING_EXPORTS belongs to the whole process, not to a host, so each test that depends on it
// sets its own starting value.
TEST(CommandTable, PendingExportsStoresWhatTheBodyDecoded) {
  Recorded r;
  auto host = recording_host(r);
  // 7 appears in none of the calls below, so a rejected call that stored a partly decoded number,
  // or zero, would show.
  shell::PENDING_EXPORTS = 7;
  // Rejected calls leave the counter as it was.
  for (const char* bad : {R"({"count":-1})", R"({"count":2.5})", "{}"}) {
    EXPECT_FALSE(call(host, "set_pending_exports", bad).has_value());
    EXPECT_EQ(shell::PENDING_EXPORTS.load(), 7u);
  }
  // Unknown keys are ignored; the largest unsigned word is accepted.
  auto got = call(host, "set_pending_exports", R"({"extra":"x","count":3})");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, json::Value(nullptr));
  EXPECT_EQ(shell::PENDING_EXPORTS.load(), 3u);
  // 2^64 - 1 has to travel as an unsigned integer from the JSON text to the counter: a signed
  // 64-bit value cannot hold it, and a double would round it to 2^64.
  ASSERT_TRUE(call(host, "set_pending_exports", R"({"count":18446744073709551615})").has_value());
  EXPECT_EQ(shell::PENDING_EXPORTS.load(), 18446744073709551615u);
  shell::PENDING_EXPORTS = 0;
}

TEST(CommandTable, QuitNowClearsThePendingCountAndExitsWithZero) {
  Recorded r;
  std::vector<int> exits;
  auto host = recording_host(r, &exits);
  // Starts above zero so that the clearing can be seen, and so that the quit is shown to go
  // through with parts still pending.
  shell::PENDING_EXPORTS = 4;
  auto got = call(host, "quit_now", "{}");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(json::dump(*got), "null");
  EXPECT_EQ(shell::PENDING_EXPORTS.load(), 0u);
  // Compares the whole list: exit was asked for exactly once, with code 0.
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_TRUE(r.events.empty());
}

TEST(CommandTable, ChooseClips) {
  Recorded r;
  auto host = recording_host(r);
  // An empty optional stands for no choice made and reaches the page as null, not as an empty
  // list.
  host.choose_clips = [] { return std::optional<std::vector<std::string>>(); };
  EXPECT_EQ(json::dump(*call(host, "choose_clips", "{}")), "null");
  // A name that is not valid UTF-8 reaches the page with U+FFFD in place.
  host.choose_clips = [] { return std::optional<std::vector<std::string>>({"/cards/A", "/x/bad\xff.mov"}); };
  // The single byte FF becomes the three bytes EF BF BD, which are U+FFFD in UTF-8. The dot after
  // each escape matters: a hex digit there would be read as part of the escape.
  EXPECT_EQ(json::dump(*call(host, "choose_clips", "{}")), "[\"/cards/A\",\"/x/bad\xEF\xBF\xBD.mov\"]");
}

TEST(CommandTable, ToolsStatusAndPlayerWithoutAPlayer) {
  Recorded r;
  auto host = recording_host(r);
  auto tools = call(host, "tools_status", "{}");
  ASSERT_TRUE(tools.has_value());
  ASSERT_TRUE(tools->is_object());
  // Pins which key comes first. The values are not checked, only that both tools are named.
  EXPECT_EQ(tools->begin().key(), "ffmpeg");
  EXPECT_TRUE(tools->contains("ffprobe"));
  EXPECT_EQ(json::dump(*call(host, "player_available", "{}")), "false");
  // The time is a floating point number even at zero, hence "0.0" and not "0".
  EXPECT_EQ(json::dump(*call(host, "player_time", "{}")), "0.0");
  EXPECT_FALSE(call(host, "player_load", R"({"path":"/a.mov","start":0})").has_value());
}

TEST(CommandTable, ClipDiscoveryAdmissionAndPictures) {
  Recorded r;
  auto host = recording_host(r);
  support::TempDir dir;
  auto clip = dir / "card/take 1.MOV";
  std::filesystem::create_directories(dir / "card");
  // Makes a real clip of one second at 25 frames per second, since the pictures below are taken
  // from it. The upper case extension also checks that the scan does not depend on case.
  ASSERT_TRUE(support::make_clip({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264",
                                  "-pix_fmt", "yuv420p", clip.string()}));
  support::write_file(dir / "card/notes.txt", "not a clip");
  // Dumping a path as a JSON value quotes and escapes it, so it can be spliced into the argument
  // text below and compared with the answer.
  const std::string folder = json::dump(json::Value((dir / "card").string()));
  const std::string path = json::dump(json::Value(clip.string()));
  // Scanning the folder must give the clip alone, leaving out the text file beside it.
  EXPECT_EQ(json::dump(*call(host, "scan_paths", R"({"paths":[)" + folder + "]}")), "[" + path + "]");
  auto refused = call(host, "allow_preview", R"({"path":)" + json::dump(json::Value((dir / "none.mov").string())) + "}");
  EXPECT_FALSE(refused.has_value());
  EXPECT_EQ(json::dump(*call(host, "allow_preview", R"({"path":)" + path + "}")), "null");
  // Admission is looked up by canonical path, so the test resolves the clip's path first; a
  // temporary folder reached through a symbolic link would not match otherwise.
  EXPECT_TRUE(media::preview_admitted(std::filesystem::canonical(clip).string()));
  auto still = call(host, "part_picture", R"({"path":)" + path + R"(,"t":0.5})");
  ASSERT_TRUE(still.has_value()) << still.error();
  EXPECT_EQ(still->get<std::string>().rfind("data:image/jpeg;base64,", 0), 0u);
  auto strip = call(host, "thumbnails", R"({"path":)" + path + R"(,"duration":1,"count":2,"width":64})");
  ASSERT_TRUE(strip.has_value()) << strip.error();
  ASSERT_EQ(strip->size(), 2u);
}

TEST(CommandTable, InlineRunsOnTheCallerTasksElsewhereAndAnswerLater) {
  Recorded r;
  auto host = recording_host(r);
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::thread::id>> answers;
  // The callback outlives this call, so it holds its own copy of `name`. The lock, the condition
  // variable and the list are held by reference and must last until the task has answered.
  auto answer_as = [&](std::string name) {
    return [&, name](Result<json::Value> a) {
      std::lock_guard<std::mutex> hold(lock);
      answers.emplace_back(name + (a ? "" : ": " + a.error()), std::this_thread::get_id());
      cv.notify_all();
    };
  };
  const strict_json::Node empty = *strict_json::parse("{}");
  // No runner is passed here, unlike in call(), so dispatch uses its own way of running tasks and
  // the thread ids below mean something.
  shell::dispatch(host, "dev_options", empty, answer_as("dev_options"));
  // A malformed task call is rejected by the task, after dispatch returned.
  shell::dispatch(host, "probe_clip", empty, answer_as("probe_clip"));
  // Taken only after both dispatches: the inline answer locks the same mutex on this thread, so
  // holding it earlier would deadlock.
  std::unique_lock<std::mutex> hold(lock);
  // The predicate is tested before waiting, so a task that answered before this point is not
  // missed.
  ASSERT_TRUE(cv.wait_for(hold, std::chrono::seconds(10), [&] { return answers.size() == 2; }));
  EXPECT_EQ(answers[0].first, "dev_options");
  EXPECT_EQ(answers[0].second, std::this_thread::get_id());
  EXPECT_EQ(answers[1].first,
            "probe_clip: invalid args `path` for command `probe_clip`: command probe_clip missing required key path");
  EXPECT_NE(answers[1].second, std::this_thread::get_id());
}

TEST(CommandTable, AnExportRunsEventsArriveBeforeItsAnswer) {
  Recorded r;
  auto host = recording_host(r);
  std::mutex lock;
  std::vector<std::string> order;
  // Replaces the recording sender so that events and the answer land in one list, which is what
  // makes their order comparable.
  host.handle.send_event = [&](std::string_view event, const json::Value&) {
    std::lock_guard<std::mutex> hold(lock);
    order.emplace_back(event);
  };
  std::promise<void> done;
  // The source does not exist, so the part fails while the call itself succeeds: the answer is a
  // list whose first entry has `ok` false, not a rejection.
  auto job = *strict_json::parse(R"({"job":{"parts":[{"id":"a","source":"/nonexistent/clip.mov","inPoint":0,
                                "outPoint":1,"name":""}],"outDir":"/tmp","handles":0}})");
  shell::dispatch(host, "export_parts", job, [&](Result<json::Value> a) {
    std::lock_guard<std::mutex> hold(lock);
    order.push_back(a ? "answer " + json::dump(a->at(0).at("ok")) : "rejected " + a.error());
    // Signalled after the answer is in the list but still under the lock, so the test's thread,
    // once woken, waits at its own lock until this callback lets go.
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  std::lock_guard<std::mutex> hold(lock);
  // Guards the index below: with fewer than two entries, `order.size() - 2` would wrap around.
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order.back(), "answer false");
  EXPECT_EQ(order[order.size() - 2], "export-result");
}

// Children of ours that have ended but were never waited for.
int zombie_children() {
  int zombies = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Skips entries of /proc that are not processes, and processes that went away after the folder
    // was listed.
    if (!std::getline(stat, line)) continue;
    // The line reads "pid (name) state parent ...", and the name may itself hold spaces or
    // brackets, so the last ')' is the one that ends it. For "42 (true) Z 7", skipping two
    // characters from there leaves "Z 7".
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && state == 'Z') ++zombies;
  }
  return zombies;
}

TEST(OpenInBrowser, StartsWithoutWaitingAndIsReaped) {
  // The check is against this count and not zero, so a child left over from elsewhere in the
  // program does not fail the test.
  const int before = zombie_children();
  ASSERT_TRUE(shell::open_in_browser("https://tessel.video/", "/bin/true").has_value());
  // Polls for up to two seconds (100 times 20 ms) and stops as soon as the count is back down.
  for (int i = 0; i < 100 && zombie_children() > before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loop above can end at once because the child is still running and not yet a zombie. This
  // pause gives it time to end and be reaped before the count that decides.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(zombie_children(), before);
  auto missing = shell::open_in_browser("https://tessel.video/", "/nonexistent/xdg-open");
  ASSERT_FALSE(missing.has_value());
  // Starting does not wait for the program to finish, yet a program that cannot be started is
  // still reported to the caller, with the system's own text.
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(QuitNegotiation, HeldBackOnlyWhilePartsArePending) {
  Recorded r;
  auto host = recording_host(r);
  shell::PENDING_EXPORTS = 0;
  // False lets the quit go ahead, and then the page is not asked anything.
  EXPECT_FALSE(shell::ask_before_quit(host.handle));
  EXPECT_TRUE(r.events.empty());
  shell::PENDING_EXPORTS = 3;
  EXPECT_TRUE(shell::ask_before_quit(host.handle));
  // A second request while parts are pending asks the page again, so two events are expected, each
  // sent by its own call.
  EXPECT_TRUE(shell::ask_before_quit(host.handle));
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[1].first, "confirm-quit");
  EXPECT_EQ(json::dump(r.events[1].second), "3");
  // A sender that fails still holds the quit back.
  app::Handle throwing{[](std::string_view, const json::Value&) { throw std::runtime_error("gone"); }};
  // The exception must not escape, and the answer stays true: pending parts hold the quit even
  // when the page cannot be asked.
  EXPECT_TRUE(shell::ask_before_quit(throwing));
  shell::PENDING_EXPORTS = 0;
}

TEST(QuitNegotiation, TestQuitDelayAndExitLines) {
  // Only a whole string of digits, with an optional plus sign, counts; anything else gives 8. The
  // last two cases sit on either side of the limit: 2^64 - 1 is taken as it is, while 2^64 falls
  // back to 8 and does not wrap to 0.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"abc", 8}, {"", 8}, {" 5", 8}, {"5 ", 8}, {"-1", 8}, {"+5", 5}, {"0", 0}, {"12", 12},
      {"+", 8},   {"1.5", 8}, {"18446744073709551615", 18446744073709551615u}, {"18446744073709551616", 8},
  };
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(shell::test_quit_delay_s(value), want);
  }
  // A missing code and a code of zero must print differently, so the code is passed as an optional
  // and not as a number with a special value.
  EXPECT_EQ(shell::exit_request_line(std::nullopt), "[quit] exit requested, code None\n");
  EXPECT_EQ(shell::exit_request_line(0), "[quit] exit requested, code Some(0)\n");
}

}  // namespace
