// Conversions between 8-byte blocks and the hexadecimal numbers that published vectors use.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace des_test {

using Bytes8 = std::array<std::uint8_t, 8>;

// The block whose bytes, in order, spell value most significant first.
inline Bytes8 to_block(std::uint64_t value) {
  Bytes8 block{};
  for (int i = 7; i >= 0; --i, value >>= 8) block[static_cast<std::size_t>(i)] = value & 0xFF;
  return block;
}

inline std::uint64_t to_number(const Bytes8& block) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : block) value = value << 8 | byte;
  return value;
}

// 16 upper-case hexadecimal digits, as the published tables print them.
inline std::string hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(value));
  return text;
}

inline std::string hex(const Bytes8& block) {
  return hex(to_number(block));
}

// A key schedule as sixteen 12-digit subkeys, K1 first, separated by spaces.
inline std::string hex(const std::array<std::array<std::uint8_t, 6>, 16>& schedule) {
  std::string text;
  for (const auto& subkey : schedule) {
    if (!text.empty()) text += ' ';
    for (std::uint8_t byte : subkey) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02X", byte);
      text += digits;
    }
  }
  return text;
}

}  // namespace des_test
