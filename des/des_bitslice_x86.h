// The x86 vector engines' common part, shared by the AVX2 and AVX-512 engines: each includes
// it in a translation unit built for its own instruction set, with the Ops of
// engines/x86_vectors.h for its vector width. Nothing else includes this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "des/des_bitslice.h"

namespace des::bitslice {
namespace {  // each variant's translation unit gets its own copy, built for its own CPU

// Rows t = 0 to 7 of 16-bit words become columns: word k of row t trades places with word t of
// row k, in each 128-bit lane on its own. Its own inverse.
template <class Ops>
inline void TransposeWords(typename Ops::Vector x[8]) {
  using V = typename Ops::Vector;
  V u[8], v[8];
  for (int i = 0; i < 8; i += 2) {
    u[i] = Ops::UnpackLo16(x[i], x[i + 1]);
    u[i + 1] = Ops::UnpackHi16(x[i], x[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    v[i] = Ops::UnpackLo32(u[i], u[i + 2]);
    v[i + 1] = Ops::UnpackHi32(u[i], u[i + 2]);
    v[i + 2] = Ops::UnpackLo32(u[i + 1], u[i + 3]);
    v[i + 3] = Ops::UnpackHi32(u[i + 1], u[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    x[2 * i] = Ops::UnpackLo64(v[i], v[i + 4]);
    x[2 * i + 1] = Ops::UnpackHi64(v[i], v[i + 4]);
  }
}

// The byte half of the transposition, eight vectors at a time (group s of 8 * kBytes / 8
// blocks): the two blocks of each 128-bit lane are interleaved byte by byte, and a
// transposition of 16-bit words makes vector k hold byte k of every block of the group. Row
// 8k + s takes byte k of group s; the bit half (TransposeBits) finishes the job, so that slice
// 8k + i holds bit i of byte k of every block.
template <class Ops, class Word>
inline void BytesToRows(Word* rows, const std::uint8_t* blocks) {
  constexpr int kBytes = Ops::kBytes;
  const auto interleave = Ops::Lanes16({0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15});
  for (int s = 0; s < 8; ++s) {
    typename Ops::Vector x[8];
    for (int t = 0; t < 8; ++t) {
      x[t] = Ops::Shuffle(Ops::Load(blocks + 8 * kBytes * s + kBytes * t), interleave);
    }
    TransposeWords<Ops>(x);
    for (int k = 0; k < 8; ++k) rows[8 * k + s] = reinterpret_cast<Word>(x[k]);
  }
}

// The same steps backwards.
template <class Ops, class Word>
inline void RowsToBytes(std::uint8_t* blocks, const Word* rows) {
  constexpr int kBytes = Ops::kBytes;
  const auto separate = Ops::Lanes16({0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15});
  for (int s = 0; s < 8; ++s) {
    typename Ops::Vector x[8];
    for (int k = 0; k < 8; ++k) x[k] = reinterpret_cast<typename Ops::Vector>(rows[8 * k + s]);
    TransposeWords<Ops>(x);
    for (int t = 0; t < 8; ++t) {
      Ops::Store(blocks + 8 * kBytes * s + kBytes * t, Ops::Shuffle(x[t], separate));
    }
  }
}

// The Lanes of the bitslice templates for an x86 vector of Ops::kBytes bytes, whose slices are
// words of type Word, kInterleave batches side by side.
template <class Ops, class Word_, std::size_t kInterleave_>
struct X86Lanes {
  using Word = Word_;
  static constexpr std::size_t kBlocks = 8 * Ops::kBytes;
  static constexpr std::size_t kInterleave = kInterleave_;

  static Word Broadcast(std::uint64_t mask) { return Word{} + mask; }
  static Word Key(const std::uint64_t* masks, int i) { return Broadcast(masks[i]); }

  // Eight groups of kBlocks / 8 blocks through the byte half, then the bit half.
  static void ToSlices(Word* slices, const std::uint8_t* blocks) {
    BytesToRows<Ops>(slices, blocks);
    TransposeBits<X86Lanes>(slices);
  }

  // The same steps backwards, each slice pair traded.
  static void FromSlices(std::uint8_t* blocks, Word* slices) {
    TransposeBits<X86Lanes, true>(slices);
    RowsToBytes<Ops>(blocks, slices);
  }
};

}  // namespace
}  // namespace des::bitslice
