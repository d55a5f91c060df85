// The DES container made and read as its format is written down: one 8-byte block at a time,
// through the reference engine and its one schedule (des::initkey, encrypt, decrypt), with the
// end rules of a loop that reads until a read finds the end. The oracle that the program's
// whole-file and stream decoders are held against; the program itself has no such loop.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "des/des.h"
#include "filecrypt/des_container.h"

namespace testing_support {

// Called after every 200th pass of a block loop, the last empty one included, with the passes
// so far and the length in the header.
using ReferenceProgress = std::function<void(std::uint64_t passes, std::uint32_t length)>;

// Prepares the reference engine's schedule from the password's first 8 characters, the rest
// zero, with their parity bits set.
inline void ReferenceKey(std::string_view password) {
  std::array<std::uint8_t, 8> key{};
  const std::size_t count = std::min({password.find('\0'), password.size(), std::size_t{8}});
  std::copy_n(password.begin(), count, key.begin());
  des::setparity(key);
  des::initkey(key);
}

namespace reference {

// The block loop over data: zero-filled blocks of up to 8 bytes each through transform, until a
// read delivers fewer than 8 (which finds the end, an empty one too); each pass counted.
inline void BlockLoop(const std::vector<std::uint8_t>& data, std::size_t from, std::uint32_t length,
                      const ReferenceProgress& progress,
                      const std::function<void(std::array<std::uint8_t, 8>& block)>& take) {
  std::uint64_t passes = 0;
  for (std::size_t at = from;; at += 8) {
    std::array<std::uint8_t, 8> block{};
    const std::size_t count = at < data.size() ? std::min<std::size_t>(8, data.size() - at) : 0;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(std::min(at, data.size())), count,
                block.begin());
    if (count > 0) take(block);
    ++passes;
    if (passes % filecrypt::kDesProgressInterval == 0 && progress) progress(passes, length);
    if (count < 8) return;
  }
}

}  // namespace reference

// The container of plain under password.
inline std::vector<std::uint8_t> ReferenceEncode(const std::vector<std::uint8_t>& plain,
                                                 std::string_view password,
                                                 const ReferenceProgress& progress = {}) {
  ReferenceKey(password);
  const auto length = static_cast<std::uint32_t>(plain.size());
  std::vector<std::uint8_t> container(filecrypt::kDesMagic.begin(), filecrypt::kDesMagic.end());
  container.push_back(0);
  container.insert(container.end(), filecrypt::kCheckPhrase.begin(), filecrypt::kCheckPhrase.end());
  des::encrypt(des::Block(container.data() + 5, 8));
  container.insert(container.end(), {0, 0});
  for (int shift = 0; shift < 32; shift += 8)
    container.push_back(static_cast<std::uint8_t>(length >> shift));
  reference::BlockLoop(plain, 0, length, progress, [&](auto& block) {
    des::encrypt(block);
    container.insert(container.end(), block.begin(), block.end());
  });
  return container;
}

// The plain bytes of container under password; none when its header does not open under it.
inline std::optional<std::vector<std::uint8_t>> ReferenceDecode(
    const std::vector<std::uint8_t>& container, std::string_view password,
    const ReferenceProgress& progress = {}) {
  ReferenceKey(password);
  if (container.size() < filecrypt::kDesHeaderSize) return std::nullopt;
  std::array<std::uint8_t, 8> check;
  std::copy_n(container.begin() + 5, 8, check.begin());
  des::decrypt(check);
  if (!std::equal(check.begin(), check.end(), filecrypt::kCheckPhrase.begin()) ||
      container[13] != 0)
    return std::nullopt;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= std::uint32_t{container[16 + i]} << (8 * i);
  std::vector<std::uint8_t> plain;
  reference::BlockLoop(container, filecrypt::kDesHeaderSize, length, progress, [&](auto& block) {
    des::decrypt(block);
    const std::size_t left = length - std::min<std::size_t>(plain.size(), length);
    plain.insert(plain.end(), block.begin(),
                 block.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(left, 8)));
  });
  return plain;
}

}  // namespace testing_support
