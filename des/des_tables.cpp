/*
 * Builds the cipher's constant tables at compile time from bit numbers counted from 1. The helpers
 * turn each number into a one-bit mask, so a permutation table reads as a list of source bits in
 * output order, while the S-boxes, group descriptors and rotation counts are plain numbers. The
 * include has to come before the definitions: its extern declarations give these constexpr arrays
 * external linkage, which they would otherwise lack. Nothing changes the tables at run time, so
 * threads can read them without a lock.
 */
#include "des/des_tables.h"

#include <cstddef>

namespace des {
namespace {

// The mask holding only the standard's bit n (1 to 64).
constexpr Mask bit(int n) {
  // Bit 58 lands in byte 57 / 8 = 7 as 0x80 >> 1 = 0x40. In the constexpr tables below, a number
  // outside 1 to 64 stops the build, since the index or the shift leaves its range.
  Mask mask{};
  mask[static_cast<std::size_t>((n - 1) / 8)] = static_cast<std::uint8_t>(0x80 >> ((n - 1) % 8));
  return mask;
}

// An empty entry: the output position stays clear.
constexpr Mask none{};

// The C/D image bit that PC-2's position q names: D sits four bits further on, past C's gap.
constexpr Mask cd(int q) {
  // Position 28 stays bit 28, the last of C, and 29 becomes bit 33, the first of D. cd(41) is bit
  // 45, 0x08 of byte 5.
  return bit(q <= 28 ? q : q + 4);
}

// The identity as a mask table: from 0x80 of byte 0 in entry 0 to 0x01 of byte 7 in entry 63.
constexpr std::array<Mask, 64> make_pmask() {
  std::array<Mask, 64> masks{};
  for (int i = 0; i < 64; ++i) masks[static_cast<std::size_t>(i)] = bit(i + 1);
  return masks;
}

}  // namespace

constexpr std::array<Mask, 64> Pmask = make_pmask();

// clang-format off
constexpr std::array<Mask, 64> IPtbl = {
    bit(58), bit(50), bit(42), bit(34), bit(26), bit(18), bit(10), bit(2),
    bit(60), bit(52), bit(44), bit(36), bit(28), bit(20), bit(12), bit(4),
    bit(62), bit(54), bit(46), bit(38), bit(30), bit(22), bit(14), bit(6),
    bit(64), bit(56), bit(48), bit(40), bit(32), bit(24), bit(16), bit(8),
    bit(57), bit(49), bit(41), bit(33), bit(25), bit(17), bit(9),  bit(1),
    bit(59), bit(51), bit(43), bit(35), bit(27), bit(19), bit(11), bit(3),
    bit(61), bit(53), bit(45), bit(37), bit(29), bit(21), bit(13), bit(5),
    bit(63), bit(55), bit(47), bit(39), bit(31), bit(23), bit(15), bit(7),
};

// Each row feeds one S-box: four bits of R with the neighbour on either side, wrapping round from
// 32 to 1 at the ends. The edge bits therefore occur twice, such as 4 and 5 in the first two rows,
// which makes 48 entries from 32 bits.
constexpr std::array<Mask, 48> Etbl = {
    bit(32), bit(1),  bit(2),  bit(3),  bit(4),  bit(5),
    bit(4),  bit(5),  bit(6),  bit(7),  bit(8),  bit(9),
    bit(8),  bit(9),  bit(10), bit(11), bit(12), bit(13),
    bit(12), bit(13), bit(14), bit(15), bit(16), bit(17),
    bit(16), bit(17), bit(18), bit(19), bit(20), bit(21),
    bit(20), bit(21), bit(22), bit(23), bit(24), bit(25),
    bit(24), bit(25), bit(26), bit(27), bit(28), bit(29),
    bit(28), bit(29), bit(30), bit(31), bit(32), bit(1),
};

// Each of the 32 bits occurs once, so nothing is lost or doubled; entry 0 moves bit 16, the last
// output of S4, to the front.
constexpr std::array<Mask, 32> Ptbl = {
    bit(16), bit(7),  bit(20), bit(21),
    bit(29), bit(12), bit(28), bit(17),
    bit(1),  bit(15), bit(23), bit(26),
    bit(5),  bit(18), bit(31), bit(10),
    bit(2),  bit(8),  bit(24), bit(14),
    bit(32), bit(27), bit(3),  bit(9),
    bit(19), bit(13), bit(30), bit(6),
    bit(22), bit(11), bit(4),  bit(25),
};

// Multiples of 8 do not occur, so the parity bit of each key byte has no effect on the subkeys.
// The empty entries hold D's place: without them bit 63 would go to image bit 29, not 33.
constexpr std::array<Mask, 64> PC1tbl = {
    // C
    bit(57), bit(49), bit(41), bit(33), bit(25), bit(17), bit(9),
    bit(1),  bit(58), bit(50), bit(42), bit(34), bit(26), bit(18),
    bit(10), bit(2),  bit(59), bit(51), bit(43), bit(35), bit(27),
    bit(19), bit(11), bit(3),  bit(60), bit(52), bit(44), bit(36),
    none,    none,    none,    none,
    // D
    bit(63), bit(55), bit(47), bit(39), bit(31), bit(23), bit(15),
    bit(7),  bit(62), bit(54), bit(46), bit(38), bit(30), bit(22),
    bit(14), bit(6),  bit(61), bit(53), bit(45), bit(37), bit(29),
    bit(21), bit(13), bit(5),  bit(28), bit(20), bit(12), bit(4),
    none,    none,    none,    none,
};

// The first four rows draw on C, the last four on D. Positions 9, 18, 22, 25, 35, 38, 43 and 54
// are left out, which takes 56 bits down to 48.
constexpr std::array<Mask, 48> PC2tbl = {
    cd(14), cd(17), cd(11), cd(24), cd(1),  cd(5),
    cd(3),  cd(28), cd(15), cd(6),  cd(21), cd(10),
    cd(23), cd(19), cd(12), cd(4),  cd(26), cd(8),
    cd(16), cd(7),  cd(27), cd(20), cd(13), cd(2),
    cd(41), cd(52), cd(31), cd(37), cd(47), cd(55),
    cd(30), cd(40), cd(51), cd(45), cd(33), cd(48),
    cd(44), cd(49), cd(39), cd(56), cd(34), cd(53),
    cd(46), cd(42), cd(50), cd(36), cd(29), cd(32),
};

// The six input bits are no direct index, as the outer two form the row: 011011 is row 1, column
// 13, so S1 reads entry 29, which is 5, while entry 27 holds 11.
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
