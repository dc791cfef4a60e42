// A piece of the proof that reads files other steps do not write, run on
// a thread of its own while the caller goes on. The children it starts
// start and end on that thread. It is joined before its value is taken
// and, whatever happens to the caller's work, before it goes away.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace export_ {

template <class T>
class Background {
 public:
  explicit Background(std::function<T()> work) : work_(std::move(work)) {
    try {
      // Assigned rather than emplaced: GCC 12 warns, wrongly, of a free of
      // memory never allocated when some results are emplaced here.
      thread_ = std::thread([this] { value_ = work_(); });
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

// Lanes of one piece of work: lane(i) for i in [0, count), the first on
// this thread and the others on threads of their own, all at once. The
// results come in lane order.
template <class T>
std::vector<T> in_lanes(std::size_t count, const std::function<T(std::size_t)>& lane) {
  std::list<Background<T>> others;
  for (std::size_t i = 1; i < count; ++i) others.emplace_back([&lane, i] { return lane(i); });
  std::vector<T> results;
  results.reserve(count);
  if (count > 0) results.push_back(lane(0));
  for (auto& other : others) results.push_back(std::move(other.take()));
  return results;
}

// How many lanes a comparison of `bytes` is given: reading two files from
// memory is bound by copying, which one thread does at a fraction of the
// machine's pace, and a thread pays for itself from 32 MiB on.
inline std::size_t comparison_lanes(std::uint64_t bytes) {
  constexpr std::uint64_t lane_bytes_min = 32 * 1024 * 1024;
  constexpr std::uint64_t lanes_max = 4;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(bytes / lane_bytes_min, 1, lanes_max));
}

}  // namespace export_
