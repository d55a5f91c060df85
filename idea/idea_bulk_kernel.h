// The IDEA rounds over vectors of 16-bit lanes, one block per lane, shared by the SSE2 and
// AVX2 variants. A variant supplies a Lanes type with:
//   Vec                        a vector of 16-bit lanes
//   kBlocks                    how many blocks one set of four vectors (X1 to X4) holds
//   Broadcast(word), Add(a, b), Sub(a, b), Xor(a, b), Or(a, b)
//   IsZero(a)                  all ones in the lanes where a is 0, else 0
//   Fill(a, mask, value)       value in the lanes of mask, where a is 0; a elsewhere
//   FoldedProduct(a, b)        lo - hi of the 32-bit product, plus 1 where hi > lo, lane by
//                              lane: a ⊙ b where neither is 0, and 0 where one is
//   LoadSwapped(in), StoreSwapped(v, out)
//                              a vector of stream bytes, any alignment, each word's bytes
//                              swapped (stream words are high byte first)
//   UnpackLo16, UnpackHi16, UnpackLo32, UnpackHi32, UnpackLo64, UnpackHi64
//                              the unpack steps, which work on each 128-bit half apart
//                              (engines/x86_vectors.h has them)
// Nothing here uses the standard library beyond explicit_bzero (see idea_bulk_variants.h).
#pragma once

#include <string.h>

#include <cstddef>

#include <cstdint>

#include "idea/idea_bulk_batches.h"

namespace idea_bulk {

inline constexpr int kScheduleWords = 52;

// The schedule's words in every lane, with what the multiplication needs besides.
template <class Lanes>
struct LaneSchedule {
  typename Lanes::Vec word[kScheduleWords];
  typename Lanes::Vec one_minus_word[kScheduleWords];  // what 0 (for 65536) ⊙ word gives
  typename Lanes::Vec word_is_zero[kScheduleWords];
  bool zero_factor = false;  // whether a word that enters a multiplication is 0

  explicit LaneSchedule(const std::uint16_t* schedule) {
    for (int i = 0; i < kScheduleWords; ++i) {
      word[i] = Lanes::Broadcast(schedule[i]);
      one_minus_word[i] = Lanes::Broadcast(static_cast<std::uint16_t>(1u - schedule[i]));
      word_is_zero[i] = Lanes::IsZero(word[i]);
      if (IsFactor(i) && schedule[i] == 0) zero_factor = true;
    }
  }

  LaneSchedule(const LaneSchedule&) = delete;
  LaneSchedule& operator=(const LaneSchedule&) = delete;
  // The key material does not stay behind on the stack.
  ~LaneSchedule() { explicit_bzero(static_cast<void*>(this), sizeof *this); }

  // Whether schedule word i enters a multiplication (the others are added).
  static constexpr bool IsFactor(int i) {
    return i >= 48 ? i == 48 || i == 51 : i % 6 == 0 || i % 6 >= 3;
  }
};

// kBlocks blocks from their stream bytes into x1 to x4, one block per lane. Each 128-bit half
// of a vector holds two blocks; two rounds of interleaving words gather each word of four
// blocks, and joining the 64-bit halves of two such vectors puts the words of a block into the
// same lane of x1 to x4. With wider vectors each 128-bit half does this for blocks of its own.
template <class Lanes>
inline void Load(const std::uint8_t* in, typename Lanes::Vec& x1, typename Lanes::Vec& x2,
                 typename Lanes::Vec& x3, typename Lanes::Vec& x4) {
  constexpr std::size_t kVecBytes = Lanes::kBlocks * 2;
  const auto r0 = Lanes::LoadSwapped(in);
  const auto r1 = Lanes::LoadSwapped(in + kVecBytes);
  const auto r2 = Lanes::LoadSwapped(in + 2 * kVecBytes);
  const auto r3 = Lanes::LoadSwapped(in + 3 * kVecBytes);
  const auto l01 = Lanes::UnpackLo16(r0, r1);  // blocks 0 and 2 of a half
  const auto h01 = Lanes::UnpackHi16(r0, r1);  // blocks 1 and 3
  const auto l23 = Lanes::UnpackLo16(r2, r3);
  const auto h23 = Lanes::UnpackHi16(r2, r3);
  const auto x12_low = Lanes::UnpackLo16(l01, h01);  // X1 and X2 of blocks 0 to 3
  const auto x34_low = Lanes::UnpackHi16(l01, h01);
  const auto x12_high = Lanes::UnpackLo16(l23, h23);  // of blocks 4 to 7
  const auto x34_high = Lanes::UnpackHi16(l23, h23);
  x1 = Lanes::UnpackLo64(x12_low, x12_high);
  x2 = Lanes::UnpackHi64(x12_low, x12_high);
  x3 = Lanes::UnpackLo64(x34_low, x34_high);
  x4 = Lanes::UnpackHi64(x34_low, x34_high);
}

// The exact inverse of Load.
template <class Lanes>
inline void Store(typename Lanes::Vec x1, typename Lanes::Vec x2, typename Lanes::Vec x3,
                  typename Lanes::Vec x4, std::uint8_t* out) {
  constexpr std::size_t kVecBytes = Lanes::kBlocks * 2;
  const auto x12_low = Lanes::UnpackLo16(x1, x2);  // X1 and X2 of blocks 0 to 3
  const auto x34_low = Lanes::UnpackLo16(x3, x4);
  const auto x12_high = Lanes::UnpackHi16(x1, x2);  // of blocks 4 to 7
  const auto x34_high = Lanes::UnpackHi16(x3, x4);
  Lanes::StoreSwapped(Lanes::UnpackLo32(x12_low, x34_low), out);
  Lanes::StoreSwapped(Lanes::UnpackHi32(x12_low, x34_low), out + kVecBytes);
  Lanes::StoreSwapped(Lanes::UnpackLo32(x12_high, x34_high), out + 2 * kVecBytes);
  Lanes::StoreSwapped(Lanes::UnpackHi32(x12_high, x34_high), out + 3 * kVecBytes);
}

// x ⊙ schedule word i. Where x is 0 (for 65536) the folded product is 0 and the result is
// 1 - word. A key word 0 also stands for 65536, and x ⊙ 65536 is 1 - x; schedules with such
// a word (kZeroFactor) take the longer form, where one of the two being 0 gives 1 - x - word.
template <class Lanes, bool kZeroFactor>
inline typename Lanes::Vec MulByKey(typename Lanes::Vec x, const LaneSchedule<Lanes>& keys, int i) {
  const auto folded = Lanes::FoldedProduct(x, keys.word[i]);
  if constexpr (kZeroFactor) {
    const auto either_zero = Lanes::Or(Lanes::IsZero(x), keys.word_is_zero[i]);
    return Lanes::Fill(folded, either_zero, Lanes::Sub(keys.one_minus_word[i], x));
  } else {
    return Lanes::Fill(folded, Lanes::IsZero(x), keys.one_minus_word[i]);
  }
}

// kSets * Lanes::kBlocks blocks from in through the eight rounds and the output transformation
// into out. The sets are independent, so their steps overlap in the CPU.
template <class Lanes, int kSets, bool kZeroFactor>
inline void CryptBatch(const std::uint8_t* in, std::uint8_t* out, const LaneSchedule<Lanes>& keys) {
  using Vec = typename Lanes::Vec;
  constexpr std::size_t kSetBytes = Lanes::kBlocks * 8;
  const auto mul = [&keys](Vec x, int i) { return MulByKey<Lanes, kZeroFactor>(x, keys, i); };
  Vec x1[kSets], x2[kSets], x3[kSets], x4[kSets];
  for (int s = 0; s < kSets; ++s) Load<Lanes>(in + s * kSetBytes, x1[s], x2[s], x3[s], x4[s]);
  for (int z = 0; z < 48; z += 6) {
    for (int s = 0; s < kSets; ++s) {
      x1[s] = mul(x1[s], z);
      x2[s] = Lanes::Add(x2[s], keys.word[z + 1]);
      x3[s] = Lanes::Add(x3[s], keys.word[z + 2]);
      x4[s] = mul(x4[s], z + 3);
      Vec t1 = mul(Lanes::Xor(x1[s], x3[s]), z + 4);
      const Vec t2 = mul(Lanes::Add(t1, Lanes::Xor(x2[s], x4[s])), z + 5);
      t1 = Lanes::Add(t1, t2);
      x1[s] = Lanes::Xor(x1[s], t2);
      x4[s] = Lanes::Xor(x4[s], t1);
      const Vec new_x2 = Lanes::Xor(x3[s], t2);
      x3[s] = Lanes::Xor(x2[s], t1);
      x2[s] = new_x2;
    }
  }
  // The output transformation undoes the last exchange of the middle words.
  for (int s = 0; s < kSets; ++s) {
    Store<Lanes>(mul(x1[s], 48), Lanes::Add(x3[s], keys.word[49]), Lanes::Add(x2[s], keys.word[50]),
                 mul(x4[s], 51), out + s * kSetBytes);
  }
}

// The bulk variant over Lanes: the schedule in lanes once per call, then the batches.
template <class Lanes, int kSets>
inline void CryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                        const std::uint16_t* schedule) {
  const LaneSchedule<Lanes> keys(schedule);
  constexpr std::size_t kBatchBlocks = kSets * Lanes::kBlocks;
  if (keys.zero_factor) {
    CryptInBatches<kBatchBlocks>(in, out, blocks, [&keys](const std::uint8_t* i, std::uint8_t* o) {
      CryptBatch<Lanes, kSets, true>(i, o, keys);
    });
  } else {
    CryptInBatches<kBatchBlocks>(in, out, blocks, [&keys](const std::uint8_t* i, std::uint8_t* o) {
      CryptBatch<Lanes, kSets, false>(i, o, keys);
    });
  }
}

}  // namespace idea_bulk
