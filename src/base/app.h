// The application handle the back end is given: how it sends named events
// (a name and a JSON payload) to every listener of the page.
//
// The desktop shell provides the real sender; tests and the headless
// self-test give a recording or a silent one. A sender must be safe to call
// from any thread and deliver events in the order they were sent.
#pragma once

#include "base/json.h"

#include <functional>
#include <string_view>

namespace app {

struct Handle {
  std::function<void(std::string_view event, const json::Value& payload)> send_event;
};

// Sends when a sender is set; a handle without one drops events.
inline void send(const Handle& h, std::string_view event, const json::Value& payload) {
  if (h.send_event) h.send_event(event, payload);
}

}  // namespace app
