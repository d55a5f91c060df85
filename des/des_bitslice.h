// Bitsliced DES: one bit of many blocks per machine word. Nothing outside des/, its tests and
// its benchmarks includes this header.
//
// A batch is 64 words of blocks (one 64-bit block per lane of the word), turned by a bit-matrix
// transposition into 64 slices (slice p holds bit p of every block), run through the sixteen
// rounds as gate circuits, and turned back. IP, E, P and IP^-1 are only a choice of
// which slice feeds which gate, so they cost nothing.
#pragma once

#include <string.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "des/des_sbox_circuits.h"
#include "des/des_tables.h"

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
void CryptAvx512(const std::uint64_t* masks, bool decrypt, const std::uint8_t* in,
                 std::uint8_t* out, std::size_t blocks);

// The parts of an enciphering call, for a benchmark that runs each one alone over the same
// blocks to tell where the cycles go (see RunPart).
enum class Part { kLoadsStores, kTransposeIn, kRounds, kTransposeOut };

// One part alone, over the whole batches among blocks blocks, with the variant's own scratch.
void PartPortable(Part part, const std::uint64_t* masks, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t blocks);
void PartAvx2(Part part, const std::uint64_t* masks, const std::uint8_t* in, std::uint8_t* out,
              std::size_t blocks);
void PartAvx512(Part part, const std::uint64_t* masks, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks);

namespace {  // each variant's translation unit gets its own copy, built for its own CPU

// The templates below take a Lanes type from each variant: its Word (of 64-bit lanes, with
// kBlocks = 64 blocks per lane in a batch), kInterleave (how many batches go through the
// rounds side by side), Broadcast (a 64-bit mask in every lane), Key (mask i of a round's
// masks in every lane), and ToSlices and FromSlices (see CryptBatches).

// The slice that holds the standard's bit n of a block: a block is loaded as a little-endian
// 64-bit row, so bit 1 (0x80 of byte 0) is row bit 7 and bit 64 is row bit 56.
constexpr int SliceOf(int n) {
  return (n - 1) ^ 7;
}

// The slice that holds bit i + 1 of the permuted block IP(block); by the same rule, IP^-1 puts
// preoutput bit i + 1 back into that slice.
constexpr int InitialPermutationSlice(int i) {
  return SliceOf(IPbits[i]);
}

// The slice that holds bit i + 1 (0 to 31) of half h of IP(block), 0 the left half, 1 the
// right. The halves stay in these slices through all the rounds: round after round the other
// one takes f.
constexpr int HalfSlice(int h, int i) {
  return InitialPermutationSlice(32 * h + i);
}

// Bit i + 1 of the two halves sit in neighbouring slices, so R16 L16 is L16 R16 with the
// slices of each pair traded.
constexpr bool HalvesArePairs() {
  for (int i = 0; i < 32; ++i) {
    if (HalfSlice(0, i) % 2 != 0 || HalfSlice(1, i) != HalfSlice(0, i) + 1) return false;
  }
  return true;
}
static_assert(HalvesArePairs());

// The position (0 to 31) in f's output that S-box output bit b (0 to 31, S1's first) goes to.
constexpr int SboxOutputPosition(int b) {
  int position = 0;
  while (Pbits[position] != b + 1) ++position;
  return position;
}

// Where in a batch's 64 words slice p is kept: word p, unless the Lanes keep them in an order of
// their own (Lanes::Slot) that suits their transposition.
template <class Lanes>
constexpr int SlotOf(int p) {
  if constexpr (requires { Lanes::Slot(p); }) {
    return Lanes::Slot(p);
  } else {
    return p;
  }
}

// S-box box + 1 of one round: XORs its part of f(R, K) into L, where L is half left of the
// batch's slices and R the other half.
template <class Lanes, int left, int box>
inline void SboxStep(typename Lanes::Word* slices, const std::uint64_t* masks) {
  using Word = typename Lanes::Word;
  constexpr int right = 1 - left;
  constexpr int e = 6 * box;
  // The words of the box's six inputs and four outputs, fixed at compile time: left to the
  // optimiser, the slot arithmetic stays in the rounds.
  constexpr auto words = [] {
    std::array<int, 10> words{};
    for (int j = 0; j < 6; ++j) words[j] = SlotOf<Lanes>(HalfSlice(right, Ebits[e + j] - 1));
    for (int b = 0; b < 4; ++b) {
      words[6 + b] = SlotOf<Lanes>(HalfSlice(left, SboxOutputPosition(4 * box + b)));
    }
    return words;
  }();
  const auto input = [&](int j) { return slices[words[j]] ^ Lanes::Key(masks, e + j); };
  const Word a1 = input(0), a2 = input(1), a3 = input(2), a4 = input(3), a5 = input(4),
             a6 = input(5);
  Word& o1 = slices[words[6]];
  Word& o2 = slices[words[7]];
  Word& o3 = slices[words[8]];
  Word& o4 = slices[words[9]];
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

// L ^= f(R, K) with the 48 masks of K, L being half left of the batch's slices.
template <class Lanes, int left>
inline void Round(typename Lanes::Word* slices, const std::uint64_t* masks) {
  SboxStep<Lanes, left, 0>(slices, masks);
  SboxStep<Lanes, left, 1>(slices, masks);
  SboxStep<Lanes, left, 2>(slices, masks);
  SboxStep<Lanes, left, 3>(slices, masks);
  SboxStep<Lanes, left, 4>(slices, masks);
  SboxStep<Lanes, left, 5>(slices, masks);
  SboxStep<Lanes, left, 6>(slices, masks);
  SboxStep<Lanes, left, 7>(slices, masks);
}

// The bits of high under mask trade places with the bits of low under mask << width: the step
// of every stage of the transposition.
template <class Word>
inline void Trade(Word& low, Word& high, int width, Word mask) {
  const Word t = ((low >> width) ^ high) & mask;
  high ^= t;
  low ^= t << width;
}

// The byte half of the 64 x 64 transposition on the eight rows 8k + s of one s, held in r[k]:
// byte q of row 8k + s trades places with byte k of row 8q + s. Its own inverse. The rows of
// one s meet no others in this half, so it runs as they are loaded or stored.
template <class Lanes>
inline void TransposeBytes(typename Lanes::Word (&r)[8]) {
  using Word = typename Lanes::Word;
  const Word halves = Lanes::Broadcast(0x00000000FFFFFFFF);
  const Word quarters = Lanes::Broadcast(0x0000FFFF0000FFFF);
  const Word bytes = Lanes::Broadcast(0x00FF00FF00FF00FF);
  for (int k = 0; k < 4; ++k) Trade(r[k], r[k + 4], 32, halves);
  for (int k : {0, 1, 4, 5}) Trade(r[k], r[k + 2], 16, quarters);
  for (int k : {0, 2, 4, 6}) Trade(r[k], r[k + 1], 8, bytes);
}

// The bit half on the eight rows 8q + i of one q, held in r[i]: in every byte position, bit i
// of row 8q + s trades places with bit s of row 8q + i. Its own inverse.
template <class Lanes>
inline void TransposeBitsOfGroup(typename Lanes::Word (&r)[8]) {
  using Word = typename Lanes::Word;
  const Word nibbles = Lanes::Broadcast(0x0F0F0F0F0F0F0F0F);
  const Word pairs = Lanes::Broadcast(0x3333333333333333);
  const Word bits = Lanes::Broadcast(0x5555555555555555);
  for (int i = 0; i < 4; ++i) Trade(r[i], r[i + 4], 4, nibbles);
  for (int i : {0, 1, 4, 5}) Trade(r[i], r[i + 2], 2, pairs);
  for (int i : {0, 2, 4, 6}) Trade(r[i], r[i + 1], 1, bits);
}

// The bit half on all 64 rows in place, each group of eight in registers through its three
// stages. With trade_pairs, rows 2j and 2j + 1 trade places first, at no cost: no stage
// before it pairs a row with its neighbour, so it may run after any of them.
template <class Lanes, bool trade_pairs = false>
inline void TransposeBits(typename Lanes::Word* rows) {
  for (int q = 0; q < 64; q += 8) {
    typename Lanes::Word r[8];
    for (int i = 0; i < 8; ++i) r[i] = rows[q + (trade_pairs ? i ^ 1 : i)];
    TransposeBitsOfGroup<Lanes>(r);
    for (int i = 0; i < 8; ++i) rows[q + i] = r[i];
  }
}

// The sixteen rounds over a number of batches of slices (64 words each), in place.
// Each round runs on every batch before the next round begins: while one batch waits for the
// S-boxes whose outputs its next round reads, the CPU works on the other.
template <class Lanes, std::size_t batches>
inline void CryptSlices(const std::uint64_t* masks, bool decrypt, typename Lanes::Word* slices) {
  for (int n = 0; n < 16; n += 2) {
    const std::uint64_t* first = masks + 48 * (decrypt ? 15 - n : n);
    const std::uint64_t* second = masks + 48 * (decrypt ? 14 - n : n + 1);
    for (std::size_t b = 0; b < batches; ++b) Round<Lanes, 0>(slices + 64 * b, first);
    for (std::size_t b = 0; b < batches; ++b) Round<Lanes, 1>(slices + 64 * b, second);
  }
  // After sixteen rounds the left half holds L16 and the right one R16: the preoutput R16 L16
  // is the slices of each pair traded, which Lanes::FromSlices does as it reads them.
}

// Full batches of Lanes::kBlocks blocks each from in to out, through slices (64 words for
// each batch). Lanes::ToSlices puts bit p (counted as in SliceOf) of every block of a batch
// into slice p (word SlotOf<Lanes>(p)), in an order of blocks that Lanes::FromSlices undoes;
// FromSlices reads slices 2j and 2j + 1 each in the other's place.
template <class Lanes, std::size_t batches>
inline void CryptBatches(const std::uint64_t* masks, bool decrypt, const std::uint8_t* in,
                         std::uint8_t* out, typename Lanes::Word* slices) {
  constexpr std::size_t kBatchBytes = 8 * Lanes::kBlocks;
  for (std::size_t b = 0; b < batches; ++b) {
    Lanes::ToSlices(slices + 64 * b, in + kBatchBytes * b);
  }
  CryptSlices<Lanes, batches>(masks, decrypt, slices);
  for (std::size_t b = 0; b < batches; ++b) {
    Lanes::FromSlices(out + kBatchBytes * b, slices + 64 * b);
  }
}

// Any number of blocks: groups of Lanes::kInterleave batches, then whole batches one by one,
// then the rest zero-padded to one batch.
template <class Lanes>
inline void CryptBlocks(const std::uint64_t* masks, bool decrypt, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks) {
  constexpr std::size_t kGroupBlocks = Lanes::kBlocks * Lanes::kInterleave;
  constexpr std::size_t kBatchBytes = 8 * Lanes::kBlocks;
  // On the heap: a bulk call may run on a worker's small stack. It holds the bits of the
  // blocks, so it is wiped before it is freed.
  struct Scratch {
    typename Lanes::Word slices[64 * Lanes::kInterleave];
    std::uint8_t padded[kBatchBytes];
  };
  const auto scratch = std::make_unique_for_overwrite<Scratch>();
  for (; blocks >= kGroupBlocks; blocks -= kGroupBlocks) {
    CryptBatches<Lanes, Lanes::kInterleave>(masks, decrypt, in, out, scratch->slices);
    in += 8 * kGroupBlocks;
    out += 8 * kGroupBlocks;
  }
  for (; blocks >= Lanes::kBlocks; blocks -= Lanes::kBlocks) {
    CryptBatches<Lanes, 1>(masks, decrypt, in, out, scratch->slices);
    in += kBatchBytes;
    out += kBatchBytes;
  }
  if (blocks > 0) {
    std::memcpy(scratch->padded, in, 8 * blocks);
    std::memset(scratch->padded + 8 * blocks, 0, kBatchBytes - 8 * blocks);
    CryptBatches<Lanes, 1>(masks, decrypt, scratch->padded, scratch->padded, scratch->slices);
    std::memcpy(out, scratch->padded, 8 * blocks);
    explicit_bzero(scratch->padded, kBatchBytes);
  }
  explicit_bzero(scratch->slices, sizeof scratch->slices);
}

// One part of CryptBlocks alone, group by group over the whole groups of Lanes::kInterleave
// batches: kLoadsStores moves each group's bytes into the slices and back out as they are,
// kTransposeIn and kTransposeOut are ToSlices and FromSlices, kRounds the sixteen rounds on
// the slices as they stand. Their cycles add up to about those of the whole call.
template <class Lanes>
inline void RunPart(Part part, const std::uint64_t* masks, const std::uint8_t* in,
                    std::uint8_t* out, std::size_t blocks) {
  constexpr std::size_t kGroupBlocks = Lanes::kBlocks * Lanes::kInterleave;
  constexpr std::size_t kBatchBytes = 8 * Lanes::kBlocks;
  const auto slices = std::make_unique<typename Lanes::Word[]>(64 * Lanes::kInterleave);
  for (; blocks >= kGroupBlocks; blocks -= kGroupBlocks) {
    switch (part) {
      case Part::kLoadsStores:
        std::memcpy(slices.get(), in, 8 * kGroupBlocks);
        std::memcpy(out, slices.get(), 8 * kGroupBlocks);
        break;
      case Part::kTransposeIn:
        for (std::size_t b = 0; b < Lanes::kInterleave; ++b) {
          Lanes::ToSlices(slices.get() + 64 * b, in + kBatchBytes * b);
        }
        break;
      case Part::kRounds:
        CryptSlices<Lanes, Lanes::kInterleave>(masks, false, slices.get());
        break;
      case Part::kTransposeOut:
        for (std::size_t b = 0; b < Lanes::kInterleave; ++b) {
          Lanes::FromSlices(out + kBatchBytes * b, slices.get() + 64 * b);
        }
        break;
    }
    in += 8 * kGroupBlocks;
    out += 8 * kGroupBlocks;
  }
  explicit_bzero(slices.get(), sizeof(typename Lanes::Word) * 64 * Lanes::kInterleave);
}

}  // namespace
}  // namespace des::bitslice
