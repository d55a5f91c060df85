// Memory that holds a password, a key string or key material: kept out of swap and out of core
// dumps, and cleared before it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

// Locks the pages of the region into memory (mlock; where the limit refuses it, the region
// simply stays unlocked) and makes the process non-dumpable for the rest of its life, since
// key material outlives the secrets it came from. Pages shared by several regions stay locked
// until the last of them is released.
void ProtectSecretMemory(const void* data, std::size_t size);

// Ends the protection of a region given to ProtectSecretMemory; the caller has cleared it.
void ReleaseSecretMemory(const void* data, std::size_t size);

// Wiped pages kept, still locked, for the next SecretPages of their size: runs on many small
// files one after another would map, lock, unlock and unmap pages for each, and where many
// threads run, an unmap makes every processor that runs one drop its address translations. An
// object that its owner hands to the runs that share it, which end before it goes; the pages it
// keeps are unmapped with it.
class SparePages {
 public:
  SparePages() = default;
  virtual ~SparePages();
  SparePages(const SparePages&) = delete;
  SparePages& operator=(const SparePages&) = delete;

  // Pages of size bytes kept here, now the caller's; null when none are.
  void* Take(std::size_t size);
  // Takes the wiped pages of a SecretPages that goes, of size bytes; false when there is no
  // room, and the caller unmaps them. Tests derive from this to look at what a run leaves.
  virtual bool Keep(void* pages, std::size_t size);

 private:
  static constexpr std::size_t kMost = 64;
  std::mutex mutex_;
  std::vector<std::pair<void*, std::size_t>> pages_;  // address and size
};

// Whole pages of their own for one run's key material: locked where the limit allows, left out
// of core dumps (the process made non-dumpable, as above), and wiped when they go; taken from
// spares and given back to them where they have pages of that size, or room.
class SecretPages {
 public:
  // Throws std::bad_alloc when no pages can be had, as new would.
  SecretPages(SparePages& spares, std::size_t size);
  ~SecretPages();
  SecretPages(const SecretPages&) = delete;
  SecretPages& operator=(const SecretPages&) = delete;

  void* data() const { return data_; }

 private:
  SparePages& spares_;
  void* data_;
  std::size_t mapped_;
};

// A run's own object of key material (a key schedule, the buffers it passes through), built in
// place in SecretPages: it is never copied, so wiping the pages wipes every trace of it.
template <class T>
class SecretBox {
  static_assert(std::is_trivially_destructible_v<T>, "wiping the pages must be all it takes");

 public:
  template <class... Arguments>
  explicit SecretBox(SparePages& spares, Arguments&&... arguments)
      : pages_(spares, sizeof(T)),
        value_(new (pages_.data()) T(std::forward<Arguments>(arguments)...)) {}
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
