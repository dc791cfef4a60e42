#include "shell/desktop/main_queue.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace shell::desktop {

namespace {

std::mutex queue_lock;
std::deque<std::function<void()>> queue;

gboolean drain(gpointer) {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> hold(queue_lock);
      if (queue.empty()) return G_SOURCE_REMOVE;
      work = std::move(queue.front());
      queue.pop_front();
    }
    work();
  }
}

}  // namespace

void run_on_main(std::function<void()> work) {
  bool was_empty = false;
  {
    std::lock_guard<std::mutex> hold(queue_lock);
    was_empty = queue.empty();
    queue.push_back(std::move(work));
  }
  // One drain is scheduled whenever the queue stops being empty; it takes
  // items until none is left, so the order of arrival is the order of work.
  // Never run on the spot, even on the main thread: work queued from inside
  // a piece of work runs after it.
  if (was_empty) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

}  // namespace shell::desktop
