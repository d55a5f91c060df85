// Memory that holds a password or a key string: kept out of swap and out of core dumps.
#pragma once

#include <string.h>

#include <cstddef>

namespace platform {

// Locks the pages of the region into memory (mlock; where the limit refuses it, the region
// simply stays unlocked) and makes the process non-dumpable for the rest of its life, since
// key material outlives the secrets it came from. Pages shared by several regions stay locked
// until the last of them is released.
void ProtectSecretMemory(const void* data, std::size_t size);

// Ends the protection of a region given to ProtectSecretMemory; the caller has cleared it.
void ReleaseSecretMemory(const void* data, std::size_t size);

// An object holding key material (a run's own copy of a key schedule), protected as above while
// it lives and cleared when it goes.
template <class T>
class Protected {
 public:
  explicit Protected(const T& value) : value_(value) {
    ProtectSecretMemory(&value_, sizeof value_);
  }
  // Empty, to be filled in place through get().
  Protected() : value_{} { ProtectSecretMemory(&value_, sizeof value_); }
  ~Protected() {
    explicit_bzero(static_cast<void*>(&value_), sizeof value_);
    ReleaseSecretMemory(&value_, sizeof value_);
  }
  Protected(const Protected&) = delete;
  Protected& operator=(const Protected&) = delete;

  const T& get() const { return value_; }
  T& get() { return value_; }

 private:
  T value_;
};

}  // namespace platform
