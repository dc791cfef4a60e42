// A recording application handle: every event the engine sends, in order.
#pragma once

#include "base/app.h"
#include "base/json.h"

#include <mutex>
#include <string>
#include <vector>

namespace testing_export {

struct Event {
  std::string name;
  json::Value payload;
};

struct Recorder {
  std::mutex lock;
  std::vector<Event> events;

  app::Handle handle() {
    return app::Handle{[this](std::string_view name, const json::Value& payload) {
      std::lock_guard<std::mutex> hold(lock);
      events.push_back({std::string(name), payload});
    }};
  }
  std::vector<Event> taken() {
    std::lock_guard<std::mutex> hold(lock);
    return events;
  }
};

}  // namespace testing_export
