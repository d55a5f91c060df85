// Bitsliced DES: one bit of many blocks per machine word. Nothing outside des/ and its tests
// includes this header.
//
// A batch is 64 words of blocks (one 64-bit block per lane of the word), turned by a bit-matrix
// transposition into 64 slices (slice p holds bit p of every block), run through the sixteen
// rounds as gate circuits, and turned back. IP, E, P and IP^-1 are only a choice of
// which slice feeds which gate, so they cost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "des/des_sbox_circuits.h"

namespace des::bitslice {

// The variants' entry points over raw memory, so that a variant built for a wider instruction
// set instantiates nothing that the rest of the program could share with it. Each enciphers
// (or, with decrypt, deciphers) blocks 8-byte blocks from in to out under the masks of a
// BulkKey (16 * 48 of them, 64-byte aligned); in and out are the same memory or do not
// overlap.
void CryptPortable(const std::uint64_t* masks, bool decrypt, const std::uint8_t* in,
                   std::uint8_t* out, std::size_t blocks);
void CryptAvx2(const std::uint64_t* masks, bool decrypt, const std::uint8_t* in, std::uint8_t* out,
               std::size_t blocks);

namespace {  // each variant's translation unit gets its own copy, built for its own CPU

// The templates below take a Lanes type from each variant: its Word (with kLanes 64-bit lanes
// and kBlocks = 64 * kLanes blocks per batch), Broadcast (a 64-bit mask in every lane), Key
// (mask i of a round's masks in every lane), and ToSlices and FromSlices (see CryptBatch).

// The standard's tables as bit numbers (1 to 64, or 1 to 32 for E and P).
// clang-format off
constexpr unsigned char kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,
    60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6,
    64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1,
    59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5,
    63, 55, 47, 39, 31, 23, 15, 7,
};
constexpr unsigned char kExpansion[48] = {
    32, 1,  2,  3,  4,  5,
    4,  5,  6,  7,  8,  9,
    8,  9,  10, 11, 12, 13,
    12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21,
    20, 21, 22, 23, 24, 25,
    24, 25, 26, 27, 28, 29,
    28, 29, 30, 31, 32, 1,
};
constexpr unsigned char kPermutation[32] = {
    16, 7,  20, 21,
    29, 12, 28, 17,
    1,  15, 23, 26,
    5,  18, 31, 10,
    2,  8,  24, 14,
    32, 27, 3,  9,
    19, 13, 30, 6,
    22, 11, 4,  25,
};
// clang-format on

// The slice that holds the standard's bit n of a block: a block is loaded as a little-endian
// 64-bit row, so bit 1 (0x80 of byte 0) is row bit 7 and bit 64 is row bit 56.
constexpr int SliceOf(int n) {
  return (n - 1) ^ 7;
}

// The slice that holds bit i + 1 of the permuted block IP(block); by the same rule, IP^-1 puts
// preoutput bit i + 1 back into that slice.
constexpr int InitialPermutationSlice(int i) {
  return SliceOf(kInitialPermutation[i]);
}

// The position (0 to 31) in f's output that S-box output bit b (0 to 31, S1's first) goes to.
constexpr int SboxOutputPosition(int b) {
  int position = 0;
  while (kPermutation[position] != b + 1) ++position;
  return position;
}

// S-box box + 1 of one round: XORs its part of f(R, K) into L.
template <class Lanes, int box>
inline void SboxStep(typename Lanes::Word* L, const typename Lanes::Word* R,
                     const std::uint64_t* masks) {
  using Word = typename Lanes::Word;
  constexpr int e = 6 * box;
  const auto input = [&](int j) { return R[kExpansion[e + j] - 1] ^ Lanes::Key(masks, e + j); };
  const Word a1 = input(0), a2 = input(1), a3 = input(2), a4 = input(3), a5 = input(4),
             a6 = input(5);
  constexpr int p1 = SboxOutputPosition(4 * box), p2 = SboxOutputPosition(4 * box + 1),
                p3 = SboxOutputPosition(4 * box + 2), p4 = SboxOutputPosition(4 * box + 3);
  Word& o1 = L[p1];
  Word& o2 = L[p2];
  Word& o3 = L[p3];
  Word& o4 = L[p4];
  using namespace sbox_circuits;
  if constexpr (box == 0) S1(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
  if constexpr (box == 1) S2(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
  if constexpr (box == 2) S3(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
  if constexpr (box == 3) S4(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
  if constexpr (box == 4) S5(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
  if constexpr (box == 5) S6(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
  if constexpr (box == 6) S7(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
  if constexpr (box == 7) S8(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
}

// L ^= f(R, K) with the 48 masks of K.
template <class Lanes>
inline void Round(typename Lanes::Word* L, const typename Lanes::Word* R,
                  const std::uint64_t* masks) {
  SboxStep<Lanes, 0>(L, R, masks);
  SboxStep<Lanes, 1>(L, R, masks);
  SboxStep<Lanes, 2>(L, R, masks);
  SboxStep<Lanes, 3>(L, R, masks);
  SboxStep<Lanes, 4>(L, R, masks);
  SboxStep<Lanes, 5>(L, R, masks);
  SboxStep<Lanes, 6>(L, R, masks);
  SboxStep<Lanes, 7>(L, R, masks);
}

// One butterfly stage of the 64 x 64 transposition: swaps the width x width sub-blocks off the
// diagonal of every 2 width x 2 width block, in every lane at once.
template <class Lanes, int width>
inline void TransposeStage(typename Lanes::Word* rows, std::uint64_t low_halves) {
  using Word = typename Lanes::Word;
  const Word mask = Lanes::Broadcast(low_halves);
  for (int base = 0; base < 64; base += 2 * width) {
    for (int r = base; r < base + width; ++r) {
      const Word t = ((rows[r] >> width) ^ rows[r + width]) & mask;
      rows[r + width] ^= t;
      rows[r] ^= t << width;
    }
  }
}

// The byte half of the 64 x 64 transposition: byte q of row 8b + s trades places with byte b
// of row 8q + s. Its own inverse.
template <class Lanes>
inline void TransposeBytes(typename Lanes::Word* rows) {
  TransposeStage<Lanes, 32>(rows, 0x00000000FFFFFFFF);
  TransposeStage<Lanes, 16>(rows, 0x0000FFFF0000FFFF);
  TransposeStage<Lanes, 8>(rows, 0x00FF00FF00FF00FF);
}

// The bit half: in every byte position, bit i of row 8q + s trades places with bit s of row
// 8q + i. Its own inverse.
template <class Lanes>
inline void TransposeBits(typename Lanes::Word* rows) {
  TransposeStage<Lanes, 4>(rows, 0x0F0F0F0F0F0F0F0F);
  TransposeStage<Lanes, 2>(rows, 0x3333333333333333);
  TransposeStage<Lanes, 1>(rows, 0x5555555555555555);
}

// Both halves: bit p of row r trades places with bit r of row p. Its own inverse.
template <class Lanes>
inline void Transpose(typename Lanes::Word* rows) {
  TransposeBytes<Lanes>(rows);
  TransposeBits<Lanes>(rows);
}

// The sixteen rounds over one batch of slices, in place.
template <class Lanes>
inline void CryptSlices(const std::uint64_t* masks, bool decrypt, typename Lanes::Word* slices) {
  using Word = typename Lanes::Word;
  // The halves never swap: round after round the other one takes f.
  Word half[2][32];
  for (int i = 0; i < 32; ++i) {
    half[0][i] = slices[InitialPermutationSlice(i)];
    half[1][i] = slices[InitialPermutationSlice(32 + i)];
  }
  for (int n = 0; n < 16; n += 2) {
    const std::uint64_t* first = masks + 48 * (decrypt ? 15 - n : n);
    const std::uint64_t* second = masks + 48 * (decrypt ? 14 - n : n + 1);
    Round<Lanes>(half[0], half[1], first);
    Round<Lanes>(half[1], half[0], second);
  }
  // After sixteen rounds half 1 holds R16 and half 0 L16: the preoutput R16 L16.
  for (int i = 0; i < 32; ++i) {
    slices[InitialPermutationSlice(i)] = half[1][i];
    slices[InitialPermutationSlice(32 + i)] = half[0][i];
  }
}

// One full batch of Lanes::kBlocks blocks from in to out. Lanes::ToSlices puts bit p (counted
// as in SliceOf) of every block into slice p, in an order of blocks that Lanes::FromSlices
// undoes.
template <class Lanes>
inline void CryptBatch(const std::uint64_t* masks, bool decrypt, const std::uint8_t* in,
                       std::uint8_t* out) {
  typename Lanes::Word slices[64];
  Lanes::ToSlices(slices, in);
  CryptSlices<Lanes>(masks, decrypt, slices);
  Lanes::FromSlices(out, slices);
}

// Any number of blocks: full batches, then the rest zero-padded to one more batch.
template <class Lanes>
inline void CryptBlocks(const std::uint64_t* masks, bool decrypt, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks) {
  constexpr std::size_t kBatchBytes = 8 * Lanes::kBlocks;
  for (; blocks >= Lanes::kBlocks; blocks -= Lanes::kBlocks) {
    CryptBatch<Lanes>(masks, decrypt, in, out);
    in += kBatchBytes;
    out += kBatchBytes;
  }
  if (blocks > 0) {
    std::uint8_t padded[kBatchBytes] = {};
    std::memcpy(padded, in, 8 * blocks);
    CryptBatch<Lanes>(masks, decrypt, padded, padded);
    std::memcpy(out, padded, 8 * blocks);
  }
}

}  // namespace
}  // namespace des::bitslice
