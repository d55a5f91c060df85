// Waits for what happens to the names in a directory (inotify), so that a test can act at
// one moment of another process's run without sleeping.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace testing_support {

class DirectoryWatch {
 public:
  // Watches directory for the events in mask (IN_CREATE, IN_OPEN, IN_MODIFY, ...).
  DirectoryWatch(const std::string& directory, std::uint32_t mask) {
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ < 0 || inotify_add_watch(fd_, directory.c_str(), mask) < 0) std::abort();
  }
  ~DirectoryWatch() { close(fd_); }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Waits until an event for which wanted(mask, name) holds; false when the time is up.
  bool WaitFor(const std::function<bool(std::uint32_t mask, const std::string& name)>& wanted,
               std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      alignas(inotify_event) char buffer[4096];
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      for (ssize_t offset = 0; offset < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        if (wanted(event->mask, event->len > 0 ? event->name : "")) return true;
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      if (got > 0) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{fd_, POLLIN, 0};
      poll(&ready, 1, static_cast<int>(left.count()));
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace testing_support
