// Names the shell shares with the page and the environment: events,
// development switches, the page's own address and the maker's page.
#pragma once

#include <string_view>

namespace shell::keys {

// Events the shell itself sends.
inline constexpr std::string_view confirm_quit_event = "confirm-quit";

// Switches read from the environment at the moment of use.
inline constexpr const char* debug_env = "KELVANE_DEBUG";
inline constexpr const char* test_quit_env = "KELVANE_TEST_QUIT";
inline constexpr const char* selftest_env = "KELVANE_SELFTEST";
// The program that exports without the window, beside this one.
inline constexpr std::string_view export_program = "kelvane-export";
inline constexpr const char* open_env = "KELVANE_OPEN";
inline constexpr const char* autoplay_env = "KELVANE_AUTOPLAY";
inline constexpr const char* autopause_env = "KELVANE_AUTOPAUSE";
inline constexpr const char* export_to_env = "KELVANE_EXPORT_TO";
inline constexpr const char* queue_env = "KELVANE_QUEUE";
// Set by WebKitGTK's WebDriver when it starts the program it drives.
inline constexpr const char* inspector_server_env = "WEBKIT_INSPECTOR_SERVER";

// DevOptions keys, in their order.
inline constexpr std::string_view open = "open";
inline constexpr std::string_view autoplay = "autoplay";
inline constexpr std::string_view autopause = "autopause";
inline constexpr std::string_view export_to = "exportTo";
inline constexpr std::string_view queue_only = "queueOnly";

// The page is served from memory under this scheme and host.
inline constexpr std::string_view page_scheme = "kelvane";
inline constexpr std::string_view page_origin = "kelvane://app/";
inline constexpr std::string_view page_index = "index.html";

// The maker's web page (open_tessel) and its host name for the error text.
inline constexpr std::string_view maker_page = "https://tessel.video/";
inline constexpr std::string_view maker_host = "tessel.video";
// The desktop's opener of addresses: absolute, no shell.
inline constexpr const char* url_opener = "/usr/bin/xdg-open";

// The default test-quit delay when the variable is not a plain number.
inline constexpr unsigned test_quit_default_s = 8;

}  // namespace shell::keys
