// Spare pages in tests that show each test the pages of every run's secrets as they go: wiped,
// before they are kept or unmapped.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "platform/secret_memory.h"

namespace testing_support {

class WatchedPages final : public platform::SparePages {
 public:
  // Called with the pages of every SecretPages that goes (null: nothing is called).
  void Watch(std::function<void(std::span<const std::uint8_t> pages)> watch) {
    std::lock_guard lock(mutex_);
    watch_ = std::move(watch);
  }

  bool Keep(void* pages, std::size_t size) override {
    {
      std::lock_guard lock(mutex_);
      if (watch_) watch_({static_cast<const std::uint8_t*>(pages), size});
    }
    return SparePages::Keep(pages, size);
  }

 private:
  std::mutex mutex_;
  std::function<void(std::span<const std::uint8_t>)> watch_;
};

}  // namespace testing_support
