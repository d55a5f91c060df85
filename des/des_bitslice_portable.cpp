// The bitsliced engine on 64-bit integers: 64 blocks per batch, on every machine.
#include <bit>
#include <cstring>

#include "des/des_bitslice.h"

namespace des::bitslice {
namespace {

// Two 64-bit rows side by side. The transposition runs on such pairs, each operation the same
// on both, so that a compiler can keep a pair in one 128-bit register where the machine has
// them (SSE2, NEON) and do both rows in one instruction; elsewhere it is two.
struct RowPair {
  std::uint64_t first, second;
};
static_assert(sizeof(RowPair) == 16);  // copied to and from two neighbouring rows
RowPair operator^(RowPair a, RowPair b) {
  return {a.first ^ b.first, a.second ^ b.second};
}
RowPair operator&(RowPair a, RowPair b) {
  return {a.first & b.first, a.second & b.second};
}
RowPair operator>>(RowPair a, int width) {
  return {a.first >> width, a.second >> width};
}
RowPair operator<<(RowPair a, int width) {
  return {a.first << width, a.second << width};
}
RowPair& operator^=(RowPair& a, RowPair b) {
  return a = a ^ b;
}

struct RowPairs {
  using Word = RowPair;
  static Word Broadcast(std::uint64_t mask) { return {mask, mask}; }
};

struct PortableLanes {
  using Word = std::uint64_t;
  static constexpr std::size_t kBlocks = 64;
  static constexpr std::size_t kInterleave = 1;

  static Word Broadcast(std::uint64_t mask) { return mask; }
  static Word Key(const std::uint64_t* masks, int i) { return masks[i]; }

  // Slice 8q + i is kept next to slice 8q + 8 + i (q even), so that the bit half of the
  // transposition, which runs on the rows of q and of q + 1 side by side, finds and leaves each
  // pair in one place.
  static constexpr int Slot(int p) { return (p & ~15) | (p & 7) << 1 | (p >> 3 & 1); }

  // Blocks r and r + 1 read as little-endian integers, whatever the host's byte order.
  static RowPair LoadRows(const std::uint8_t* at) {
    RowPair rows;
    std::memcpy(&rows, at, 16);
    if constexpr (std::endian::native == std::endian::big) {
      rows = {__builtin_bswap64(rows.first), __builtin_bswap64(rows.second)};
    }
    return rows;
  }
  static void StoreRows(std::uint8_t* at, RowPair rows) {
    if constexpr (std::endian::native == std::endian::big) {
      rows = {__builtin_bswap64(rows.first), __builtin_bswap64(rows.second)};
    }
    std::memcpy(at, &rows, 16);
  }

  // Row r is block r; the transposition makes slice p of bit p of every block, block r at bit
  // r. Its byte half runs on the blocks as they are loaded, two groups of eight (s and s + 1)
  // side by side, and leaves the rows in slice order; the bit half then takes the rows of q and
  // q + 1 side by side and puts each slice in its slot. Every pair a half writes is in one
  // place.
  static void ToSlices(Word* slices, const std::uint8_t* blocks) {
    for (int s = 0; s < 8; s += 2) {
      RowPair r[8];
      for (int k = 0; k < 8; ++k) r[k] = LoadRows(blocks + 8 * (8 * k + s));
      TransposeBytes<RowPairs>(r);
      for (int k = 0; k < 8; ++k) std::memcpy(slices + 8 * k + s, &r[k], 16);
    }
    for (int q = 0; q < 64; q += 16) {
      RowPair r[8];
      for (int i = 0; i < 8; ++i) r[i] = {slices[q + i], slices[q + 8 + i]};
      TransposeBitsOfGroup<RowPairs>(r);
      for (int i = 0; i < 8; ++i) std::memcpy(slices + Slot(q + i), &r[i], 16);
    }
  }

  // The same backwards, each slice pair traded.
  static void FromSlices(std::uint8_t* blocks, Word* slices) {
    for (int q = 0; q < 64; q += 16) {
      RowPair r[8];
      for (int i = 0; i < 8; ++i) std::memcpy(&r[i], slices + Slot(q + (i ^ 1)), 16);
      TransposeBitsOfGroup<RowPairs>(r);
      for (int i = 0; i < 8; ++i) std::memcpy(slices + Slot(q + i), &r[i], 16);
    }
    for (int s = 0; s < 8; s += 2) {
      RowPair r[8];
      for (int k = 0; k < 8; ++k) r[k] = {slices[Slot(8 * k + s)], slices[Slot(8 * k + s + 1)]};
      TransposeBytes<RowPairs>(r);
      for (int k = 0; k < 8; ++k) StoreRows(blocks + 8 * (8 * k + s), r[k]);
    }
  }
};

}  // namespace

void CryptPortable(const std::uint64_t* masks, bool decrypt, const std::uint8_t* in,
                   std::uint8_t* out, std::size_t blocks) {
  CryptBlocks<PortableLanes>(masks, decrypt, in, out, blocks);
}

void PartPortable(Part part, const std::uint64_t* masks, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t blocks) {
  RunPart<PortableLanes>(part, masks, in, out, blocks);
}

}  // namespace des::bitslice
