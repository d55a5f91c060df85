// The word operations behind the IDEA engine, open to its tests.
#pragma once

#include <cstdint>

// Multiplication modulo 65537 with 0 standing for 65536, by the subtraction method (no
// division); forced in line because it runs 34 times per block.
[[gnu::always_inline]] inline std::uint16_t Idea_Mul(std::uint16_t a, std::uint16_t b) {
  if (a == 0) return static_cast<std::uint16_t>(65537u - b);
  if (b == 0) return static_cast<std::uint16_t>(65537u - a);
  const std::uint32_t product = std::uint32_t{a} * b;
  const auto lo = static_cast<std::uint16_t>(product);
  const auto hi = static_cast<std::uint16_t>(product >> 16);
  return static_cast<std::uint16_t>(lo - hi + (hi > lo ? 1 : 0));
}

// The multiplicative inverse of x modulo 65537 (0 stands for 65536 and is its own inverse), by
// the binary extended Euclidean algorithm: subtraction and halving only.
std::uint16_t Idea_MulInv(std::uint16_t x);
