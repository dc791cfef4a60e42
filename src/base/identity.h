// Who the application is: its reverse-DNS id (the data and cache folders,
// the .desktop file, the window class), its name, its executable and its
// version. Written once here; everything else reads these.
#pragma once

#include <string_view>

namespace app {
inline constexpr std::string_view ID = "video.tessel.kelvane";   // reverse-DNS application id
inline constexpr std::string_view NAME = "Kelvane";
inline constexpr std::string_view EXECUTABLE = "kelvane";
inline constexpr std::string_view VERSION = "0.1.0";
}
