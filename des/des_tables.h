// The constant tables of the DES engine, in the standard's names.
//
// Every permutation is a table of 8-byte masks laid out like a block (bit 1 is 0x80 of byte 0,
// bit 64 is 0x01 of byte 7): entry i holds the one input bit that output position i takes, and
// an all-zero entry leaves that position clear.
#pragma once

#include <array>
#include <cstdint>

namespace des {

// An 8-byte bit image in the block's bit order.
using Mask = std::array<std::uint8_t, 8>;

// Output position masks: entry i holds only bit i + 1.
extern const std::array<Mask, 64> Pmask;

// The initial permutation IP; walked backwards it gives IP^-1.
extern const std::array<Mask, 64> IPtbl;

// The expansion E of R (bits 1 to 32 of the image) to 48 bits.
extern const std::array<Mask, 48> Etbl;

// The permutation P of the S-box outputs (bits 1 to 32 of the image).
extern const std::array<Mask, 32> Ptbl;

// PC-1 into the C/D image: C in entries 0 to 27, D in entries 32 to 59, entries 28 to 31 and
// 60 to 63 empty, so each half fills the top 28 bits of its 32-bit word.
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
