// The IDEA rounds over vectors of 16-bit lanes, one block per lane, shared by the bulk
// variants. A variant supplies a Lanes type with:
//   Vec                        a vector of 16-bit lanes
//   kBlocks                    how many blocks one set of four vectors (X1 to X4) holds
//   Broadcast(word), Add(a, b), Sub(a, b), Xor(a, b)
//   MulByNonZero(a, k, one_minus_k)  a ⊙ k in every lane, for a key word k other than 0
//   Load(in, x1, x2, x3, x4), Store(x1, x2, x3, x4, out)
//                              kBlocks blocks from and to their stream bytes, any alignment
// Nothing here uses the standard library beyond memcpy (see idea_bulk_variants.h).
//
// The vector variants share one way from stream bytes to lanes (LoadByUnpacking and
// StoreByUnpacking below), for which Lanes supplies besides:
//   LoadSwapped(in), StoreSwapped(v, out)   a vector of stream bytes, each word's bytes swapped
//   UnpackLo16, UnpackHi16, UnpackLo32, UnpackHi32, UnpackLo64, UnpackHi64
//                                          the unpack steps, working on 128-bit halves apart
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace idea_bulk {

inline constexpr int kScheduleWords = 52;

// The schedule's words in every lane, with what the multiplication needs besides.
template <class Lanes>
struct LaneSchedule {
  typename Lanes::Vec word[kScheduleWords];
  typename Lanes::Vec one_minus_word[kScheduleWords];  // what 0 (for 65536) ⊙ word gives
  bool zero[kScheduleWords];

  explicit LaneSchedule(const std::uint16_t* schedule) {
    for (int i = 0; i < kScheduleWords; ++i) {
      word[i] = Lanes::Broadcast(schedule[i]);
      one_minus_word[i] = Lanes::Broadcast(static_cast<std::uint16_t>(1u - schedule[i]));
      zero[i] = schedule[i] == 0;
    }
  }
};

// Each 128-bit half of a vector holds two blocks. Two rounds of interleaving words gather
// each word of four blocks, and joining the 64-bit halves of two such vectors puts the words
// of one block into the same lane of x1 to x4; with wider vectors each 128-bit half does this
// apart, for eight blocks of its own.
template <class Lanes>
inline void LoadByUnpacking(const std::uint8_t* in, typename Lanes::Vec& x1,
                            typename Lanes::Vec& x2, typename Lanes::Vec& x3,
                            typename Lanes::Vec& x4) {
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

// The exact inverse of LoadByUnpacking.
template <class Lanes>
inline void StoreByUnpacking(typename Lanes::Vec x1, typename Lanes::Vec x2, typename Lanes::Vec x3,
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

// x ⊙ schedule word i. A key word 0 stands for 65536, and x ⊙ 65536 is 1 - x cut to 16 bits
// (1 for x = 0 too); the branch is the same for every batch of a call.
template <class Lanes>
inline typename Lanes::Vec MulByKey(typename Lanes::Vec x, const LaneSchedule<Lanes>& keys, int i) {
  if (keys.zero[i]) return Lanes::Sub(keys.one_minus_word[i], x);
  return Lanes::MulByNonZero(x, keys.word[i], keys.one_minus_word[i]);
}

// kSets * Lanes::kBlocks blocks from in through the eight rounds and the output transformation
// into out. The sets are independent, so their steps overlap in the CPU.
template <class Lanes, int kSets>
inline void CryptBatch(const std::uint8_t* in, std::uint8_t* out, const LaneSchedule<Lanes>& keys) {
  using Vec = typename Lanes::Vec;
  constexpr std::size_t kSetBytes = Lanes::kBlocks * 8;
  Vec x1[kSets], x2[kSets], x3[kSets], x4[kSets];
  for (int s = 0; s < kSets; ++s) Lanes::Load(in + s * kSetBytes, x1[s], x2[s], x3[s], x4[s]);
  for (int z = 0; z < 48; z += 6) {
    for (int s = 0; s < kSets; ++s) {
      x1[s] = MulByKey(x1[s], keys, z);
      x2[s] = Lanes::Add(x2[s], keys.word[z + 1]);
      x3[s] = Lanes::Add(x3[s], keys.word[z + 2]);
      x4[s] = MulByKey(x4[s], keys, z + 3);
      Vec t1 = MulByKey(Lanes::Xor(x1[s], x3[s]), keys, z + 4);
      const Vec t2 = MulByKey(Lanes::Add(t1, Lanes::Xor(x2[s], x4[s])), keys, z + 5);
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
    Lanes::Store(MulByKey(x1[s], keys, 48), Lanes::Add(x3[s], keys.word[49]),
                 Lanes::Add(x2[s], keys.word[50]), MulByKey(x4[s], keys, 51), out + s * kSetBytes);
  }
}

// blocks blocks from in into out in batches of kSets sets; every batch is read before it is
// written, so in may be out.
template <class Lanes, int kSets>
inline void CryptBlocksInBatches(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                                 const std::uint16_t* schedule) {
  const LaneSchedule<Lanes> keys(schedule);
  constexpr std::size_t kBatchBlocks = kSets * Lanes::kBlocks;
  std::size_t done = 0;
  for (; blocks - done >= kBatchBlocks; done += kBatchBlocks)
    CryptBatch<Lanes, kSets>(in + 8 * done, out + 8 * done, keys);
  const std::size_t rest = blocks - done;
  if (rest == 0) return;
  // The last blocks go through a zero-filled batch: lanes never mix, so each block comes out
  // as it would from a full one.
  std::uint8_t batch[kBatchBlocks * 8] = {};
  std::memcpy(batch, in + 8 * done, 8 * rest);
  if (rest <= Lanes::kBlocks)
    CryptBatch<Lanes, 1>(batch, batch, keys);
  else
    CryptBatch<Lanes, kSets>(batch, batch, keys);
  std::memcpy(out + 8 * done, batch, 8 * rest);
}

}  // namespace idea_bulk
