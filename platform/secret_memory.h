// Memory that holds a password, a key string or key material: kept out of swap and out of core
// dumps, and cleared before it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace platform {

// Locks the pages of the region into memory (mlock; where the limit refuses it, the region
// simply stays unlocked) and makes the process non-dumpable for the rest of its life, since
// key material outlives the secrets it came from. Pages shared by several regions stay locked
// until the last of them is released.
void ProtectSecretMemory(const void* data, std::size_t size);

// Ends the protection of a region given to ProtectSecretMemory; the caller has cleared it.
void ReleaseSecretMemory(const void* data, std::size_t size);

// Whole pages of their own for one run's key material: locked where the limit allows, left out
// of core dumps (the process made non-dumpable, as above), and wiped when they go. A few dozen
// wiped pages stay mapped and locked for the next run's, so that runs on many files do not map
// pages for each.
class SecretPages {
 public:
  // Throws std::bad_alloc when no pages can be had, as new would.
  explicit SecretPages(std::size_t size);
  ~SecretPages();
  SecretPages(const SecretPages&) = delete;
  SecretPages& operator=(const SecretPages&) = delete;

  void* data() const { return data_; }

 private:
  void* data_;
  std::size_t mapped_;
};

// Called with the pages of every SecretPages that goes, once they are wiped and before they are
// unmapped or kept (null: nothing is called). For tests, which look at what a run leaves behind.
void WatchSecretPagesForTests(std::function<void(std::span<const std::uint8_t> pages)> watch);

// A run's own object of key material (a key schedule, the buffers it passes through), built in
// place in SecretPages: it is never copied, so wiping the pages wipes every trace of it.
template <class T>
class SecretBox {
  static_assert(std::is_trivially_destructible_v<T>, "wiping the pages must be all it takes");

 public:
  template <class... Arguments>
  explicit SecretBox(Arguments&&... arguments)
      : pages_(sizeof(T)), value_(new (pages_.data()) T(std::forward<Arguments>(arguments)...)) {}
  SecretBox(const SecretBox&) = delete;
  SecretBox& operator=(const SecretBox&) = delete;

  T& get() { return *value_; }
  const T& get() const { return *value_; }
  T* operator->() { return value_; }
  const T* operator->() const { return value_; }

 private:
  SecretPages pages_;
  T* value_;
};

}  // namespace platform
