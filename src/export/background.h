// A piece of the proof that reads files other steps do not write, run on
// a thread of its own while the caller goes on. The children it starts
// start and end on that thread. It is joined before its value is taken
// and, whatever happens to the caller's work, before it goes away.
#pragma once

#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace export_ {

template <class T>
class Background {
 public:
  explicit Background(std::function<T()> work) : work_(std::move(work)) {
    try {
      thread_ = std::thread([this] { value_.emplace(work_()); });
    } catch (const std::system_error&) {
      value_.emplace(work_());  // no thread to be had: the work is done here
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() { join(); }

  T& take() {
    join();
    return *value_;
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::function<T()> work_;
  std::optional<T> value_;
  std::thread thread_;
};

}  // namespace export_
