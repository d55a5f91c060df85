#include "des/des_tables.h"

#include <cstddef>

namespace des {
namespace {

// The mask holding only the standard's bit n (1 to 64); bit 0 names no bit.
constexpr Mask bit(int n) {
  Mask mask{};
  if (n > 0) {
    mask[static_cast<std::size_t>((n - 1) / 8)] = static_cast<std::uint8_t>(0x80 >> ((n - 1) % 8));
  }
  return mask;
}

// One mask for each bit number of a table.
template <std::size_t count>
constexpr std::array<Mask, count> masks_of(const std::uint8_t (&bits)[count]) {
  std::array<Mask, count> masks{};
  for (std::size_t i = 0; i < count; ++i) masks[i] = bit(bits[i]);
  return masks;
}

// PC-2 over the C/D image: D sits four bits further on than PC-2 counts, past C's gap.
constexpr std::array<Mask, 48> make_pc2tbl() {
  std::array<Mask, 48> masks{};
  for (std::size_t i = 0; i < 48; ++i)
    masks[i] = bit(PC2bits[i] <= 28 ? PC2bits[i] : PC2bits[i] + 4);
  return masks;
}

// The identity as a mask table: from 0x80 of byte 0 in entry 0 to 0x01 of byte 7 in entry 63.
constexpr std::array<Mask, 64> make_pmask() {
  std::array<Mask, 64> masks{};
  for (int i = 0; i < 64; ++i) masks[static_cast<std::size_t>(i)] = bit(i + 1);
  return masks;
}

}  // namespace

constexpr std::array<Mask, 64> Pmask = make_pmask();
constexpr std::array<Mask, 64> IPtbl = masks_of(IPbits);
constexpr std::array<Mask, 48> Etbl = masks_of(Ebits);
constexpr std::array<Mask, 32> Ptbl = masks_of(Pbits);
constexpr std::array<Mask, 64> PC1tbl = masks_of(PC1bits);
constexpr std::array<Mask, 48> PC2tbl = make_pc2tbl();

// clang-format off
constexpr std::array<std::uint8_t, 512> stbl = {
    // S1
    14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7,
     0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8,
     4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0,
    15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13,
    // S2
    15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10,
     3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5,
     0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15,
    13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9,
    // S3
    10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8,
    13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1,
    13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7,
     1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12,
    // S4
     7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15,
    13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9,
    10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4,
     3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14,
    // S5
     2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9,
    14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6,
     4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14,
    11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3,
    // S6
    12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11,
    10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8,
     9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6,
     4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13,
    // S7
     4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1,
    13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6,
     1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2,
     6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12,
    // S8
    13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7,
     1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2,
     7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8,
     2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11,
};

// The masks fit the byte after its shift. For group 1, bytes 0x03 and 0xA0 give (0x03 << 4) & 0x30
// = 0x30 and (0xA0 >> 4) & 0x0F = 0x0A, joined 0x3A. Groups inside one byte repeat their
// descriptor, so the two parts have to be joined by OR; a sum would double them.
constexpr std::array<std::uint8_t, 64> ex6 = {
    // byte, right, left, mask    byte, right, left, mask
    0, 2, 0, 0x3F,                0, 2, 0, 0x3F,  // group 0: bits 1 to 6
    0, 0, 4, 0x30,                1, 4, 0, 0x0F,  // group 1: bits 7 to 12
    1, 0, 2, 0x3C,                2, 6, 0, 0x03,  // group 2: bits 13 to 18
    2, 0, 0, 0x3F,                2, 0, 0, 0x3F,  // group 3: bits 19 to 24
    3, 2, 0, 0x3F,                3, 2, 0, 0x3F,  // group 4: bits 25 to 30
    3, 0, 4, 0x30,                4, 4, 0, 0x0F,  // group 5: bits 31 to 36
    4, 0, 2, 0x3C,                5, 6, 0, 0x03,  // group 6: bits 37 to 42
    5, 0, 0, 0x3F,                5, 0, 0, 0x3F,  // group 7: bits 43 to 48
};

// The counts are steps from one subkey to the next, not totals: K9 is taken after 15 places in
// all. After K16 each half has made a full turn and stands as PC-1 left it.
constexpr std::array<std::uint16_t, 16> shifttbl = {
    1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1,
};
// clang-format on

}  // namespace des
