// A fixed buffer for a password, kept out of swap and core dumps while it lives and cleared
// when it goes, so that no copy stays in memory.
#pragma once

#include <string.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "platform/secret_memory.h"

namespace platform {

template <std::size_t Capacity>
class SecretBuffer {
 public:
  SecretBuffer() { ProtectSecretMemory(bytes_.data(), bytes_.size()); }
  explicit SecretBuffer(std::string_view text) : SecretBuffer() { Assign(text); }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() {
    Clear();
    ReleaseSecretMemory(bytes_.data(), bytes_.size());
  }

  // Takes up to Capacity - 1 characters of text, zero-terminated.
  void Assign(std::string_view text) {
    Clear();
    size_ = std::min(text.size(), Capacity - 1);
    std::copy_n(text.begin(), size_, bytes_.begin());
  }
  // Appends one character; false when the buffer is full.
  bool Append(char c) {
    if (size_ + 1 >= Capacity) return false;
    bytes_[size_++] = c;
    return true;
  }
  // Keeps the first size characters and clears the rest.
  void Truncate(std::size_t size) {
    if (size >= size_) return;
    explicit_bzero(bytes_.data() + size, size_ - size);
    size_ = size;
  }
  void Clear() {
    explicit_bzero(bytes_.data(), bytes_.size());
    size_ = 0;
  }

  std::string_view view() const { return {bytes_.data(), size_}; }
  const char* c_str() const { return bytes_.data(); }
  std::size_t size() const { return size_; }

 private:
  std::array<char, Capacity> bytes_{};
  std::size_t size_ = 0;
};

}  // namespace platform
