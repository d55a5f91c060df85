// The constant tables of the DES engine, in the standard's names.
//
// The permutations are kept once, as the standard prints them: bit numbers, 1 to 64 (1 to 32
// for E and P, which read a half), with bit 1 the 0x80 of byte 0. The engine's mask tables are
// built from them at compile time, and the bitsliced engines index slices with them.
#pragma once

#include <array>
#include <cstdint>

namespace des {

// The standard's tables as bit numbers. Plain arrays: the bitsliced engines, built for wider
// instruction sets, read them at compile time and instantiate nothing from them.
// clang-format off
inline constexpr std::uint8_t IPbits[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,
    60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6,
    64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1,
    59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5,
    63, 55, 47, 39, 31, 23, 15, 7,
};

inline constexpr std::uint8_t Ebits[48] = {
    32, 1,  2,  3,  4,  5,
    4,  5,  6,  7,  8,  9,
    8,  9,  10, 11, 12, 13,
    12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21,
    20, 21, 22, 23, 24, 25,
    24, 25, 26, 27, 28, 29,
    28, 29, 30, 31, 32, 1,
};

inline constexpr std::uint8_t Pbits[32] = {
    16, 7,  20, 21,
    29, 12, 28, 17,
    1,  15, 23, 26,
    5,  18, 31, 10,
    2,  8,  24, 14,
    32, 27, 3,  9,
    19, 13, 30, 6,
    22, 11, 4,  25,
};

// PC-1 in the gapped C/D layout: C in entries 0 to 27, D in entries 32 to 59; 0 marks the
// empty entries, so that each half fills the top 28 bits of its 32-bit word.
inline constexpr std::uint8_t PC1bits[64] = {
    57, 49, 41, 33, 25, 17, 9,
    1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27,
    19, 11, 3,  60, 52, 44, 36,
    0,  0,  0,  0,
    63, 55, 47, 39, 31, 23, 15,
    7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29,
    21, 13, 5,  28, 20, 12, 4,
    0,  0,  0,  0,
};

// PC-2 as the standard prints it, over C (1 to 28) and D (29 to 56) without the gaps.
inline constexpr std::uint8_t PC2bits[48] = {
    14, 17, 11, 24, 1,  5,
    3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,
    16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55,
    30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,
    46, 42, 50, 36, 29, 32,
};
// clang-format on

// An 8-byte bit image in the block's bit order.
using Mask = std::array<std::uint8_t, 8>;

// The mask tables: entry i holds the one input bit that output position i takes, laid out like
// a block, and an all-zero entry leaves that position clear.

// Output position masks: entry i holds only bit i + 1.
extern const std::array<Mask, 64> Pmask;

// The initial permutation IP; walked backwards it gives IP^-1.
extern const std::array<Mask, 64> IPtbl;

// The expansion E of R (bits 1 to 32 of the image) to 48 bits.
extern const std::array<Mask, 48> Etbl;

// The permutation P of the S-box outputs (bits 1 to 32 of the image).
extern const std::array<Mask, 32> Ptbl;

// PC-1 into the C/D image, with PC1bits' gaps.
extern const std::array<Mask, 64> PC1tbl;

// PC-2 over the C/D image: a standard position q above 28 reads image bit q + 4.
extern const std::array<Mask, 48> PC2tbl;

// S1 to S8, each 4 rows of 16 values: box s, row r, column j at s * 64 + r * 16 + j.
extern const std::array<std::uint8_t, 512> stbl;

// Two descriptors (byte index, right shift, left shift, mask) per 6-bit group of the keyed
// expansion; group i at bytes 8i to 8i + 7.
extern const std::array<std::uint8_t, 64> ex6;

// Left rotations of C and D before K1 to K16; they add up to 28.
extern const std::array<std::uint16_t, 16> shifttbl;

}  // namespace des
