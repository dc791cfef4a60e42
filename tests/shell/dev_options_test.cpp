// The development switches as the page receives them.
#include "shell/commands.h"
#include "shell/dev_options.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Every variable a case sets has to be listed here: CleanEnvironment clears these names and no
// others, so one left out would leak into the following cases.
const char* const switches[] = {"KELVANE_OPEN", "KELVANE_AUTOPLAY", "KELVANE_AUTOPAUSE", "KELVANE_EXPORT_TO",
                                "KELVANE_QUEUE"};

// Clearing at the start keeps values inherited from the calling shell out of a case; clearing at
// the end keeps one case's values out of the next, however the scope is left.
struct CleanEnvironment {
  CleanEnvironment() { clear(); }
  ~CleanEnvironment() { clear(); }
  static void clear() {
    for (const char* name : switches) ::unsetenv(name);
  }
};

// Looks the command up by name and runs it with an empty argument object. An error comes back as
// plain text, so a failing command shows up as a mismatch in the comparison.
std::string answer() {
  const shell::Command* command = shell::find_command("dev_options");
  auto got = shell::run_command(shell::Host{}, *command, *strict_json::parse("{}"));
  return got ? json::dump(*got) : got.error();
}

TEST(DevOptions, FromTheEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> set;
    const char* want;
  };
  // The texts are compared whole, so key order and spacing count. A flag is on when its variable
  // is set at all, even to "0" or "no". An empty export folder gives "" and an unset one null.
  const Case cases[] = {
      {"nothing set", {}, R"({"open":[],"autoplay":false,"autopause":false,"exportTo":null,"queueOnly":false})"},
      {"separators only", {{"KELVANE_OPEN", "|||"}},
       R"({"open":[],"autoplay":false,"autopause":false,"exportTo":null,"queueOnly":false})"},
      {"leading, trailing and doubled separators", {{"KELVANE_OPEN", "|/a.mov||/b c.MXF|"}},
       R"({"open":["/a.mov","/b c.MXF"],"autoplay":false,"autopause":false,"exportTo":null,"queueOnly":false})"},
      {"spaces stay part of a path", {{"KELVANE_OPEN", " /a.mov | /b "}},
       R"({"open":[" /a.mov "," /b "],"autoplay":false,"autopause":false,"exportTo":null,"queueOnly":false})"},
      {"flags set with empty values, export folder empty",
       {{"KELVANE_AUTOPLAY", ""}, {"KELVANE_AUTOPAUSE", "0"}, {"KELVANE_EXPORT_TO", ""}, {"KELVANE_QUEUE", "no"}},
       R"({"open":[],"autoplay":true,"autopause":true,"exportTo":"","queueOnly":true})"},
      {"export folder", {{"KELVANE_EXPORT_TO", "/tmp/out"}},
       R"({"open":[],"autoplay":false,"autopause":false,"exportTo":"/tmp/out","queueOnly":false})"},
      // A value that is not valid Unicode counts as not set.
      {"not valid UTF-8", {{"KELVANE_OPEN", "/a\xff.mov"}, {"KELVANE_AUTOPLAY", "\xc3"}, {"KELVANE_EXPORT_TO", "\xff"}},
       R"({"open":[],"autoplay":false,"autopause":false,"exportTo":null,"queueOnly":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CleanEnvironment clean;
    for (const auto& [name, value] : c.set) ::setenv(name, value, 1);
    EXPECT_EQ(answer(), c.want);
  }
}

}  // namespace
