#include "platform/qt/gui_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/qt/pm.h"

namespace pm {
namespace {

struct Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> functions;  // in the order they came
  bool delivering = false;
  std::thread::id gui_thread;
  int wake_fd = -1;  // made once and kept: a thread may wake it at any time
};

Queue& TheQueue() {
  static Queue queue;
  return queue;
}

// Only the GUI thread touches it.
std::unique_ptr<QSocketNotifier> notifier;

}  // namespace

// Runs the queued functions one at a time, so that one that opens a modal box and with it a
// nested event loop lets the ones after it run in that loop, still in order.
void DeliverQueued() {
  Queue& queue = TheQueue();
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(queue.wake_fd, &count, sizeof count);
  for (;;) {
    std::function<void()> function;
    {
      std::lock_guard lock(queue.mutex);
      if (!queue.delivering || queue.functions.empty()) return;
      function = std::move(queue.functions.front());
      queue.functions.pop_front();
    }
    function();
  }
}

void StartGuiDelivery() {
  Queue& queue = TheQueue();
  {
    std::lock_guard lock(queue.mutex);
    if (queue.wake_fd < 0) queue.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (queue.wake_fd < 0) return;  // nothing can be delivered: as before the window system
    queue.delivering = true;
    queue.gui_thread = std::this_thread::get_id();
  }
  notifier = std::make_unique<QSocketNotifier>(queue.wake_fd, QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                   [] { DeliverQueued(); });
}

void StopGuiDelivery() {
  notifier.reset();
  std::deque<std::function<void()>> dropped;
  Queue& queue = TheQueue();
  std::lock_guard lock(queue.mutex);
  queue.delivering = false;
  dropped.swap(queue.functions);
}

bool OnGuiThread() {
  Queue& queue = TheQueue();
  std::lock_guard lock(queue.mutex);
  return queue.delivering && queue.gui_thread == std::this_thread::get_id();
}

void RunOnGuiThread(std::function<void()> function) {
  Queue& queue = TheQueue();
  {
    std::lock_guard lock(queue.mutex);
    if (!queue.delivering) return;
    queue.functions.push_back(std::move(function));
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(queue.wake_fd, &one, sizeof one);
}

}  // namespace pm
