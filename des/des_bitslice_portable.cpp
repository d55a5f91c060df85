// The bitsliced engine on 64-bit integers: 64 blocks per batch, on every machine.
#include <bit>
#include <cstring>

#include "des/des_bitslice.h"

namespace des::bitslice {
namespace {

struct PortableLanes {
  using Word = std::uint64_t;
  static constexpr std::size_t kBlocks = 64;
  static constexpr std::size_t kInterleave = 1;

  static Word Broadcast(std::uint64_t mask) { return mask; }
  static Word Key(const std::uint64_t* masks, int i) { return masks[i]; }

  // Row r is block r read as a little-endian integer, whatever the host's byte order; the
  // transposition makes slice p of bit p of every block, block r at bit r.
  static void ToSlices(Word* slices, const std::uint8_t* blocks) {
    for (int r = 0; r < 64; ++r) {
      std::memcpy(&slices[r], blocks + 8 * r, 8);
      if constexpr (std::endian::native == std::endian::big) {
        slices[r] = __builtin_bswap64(slices[r]);
      }
    }
    Transpose<PortableLanes>(slices);
  }

  // The same backwards, each slice pair traded.
  static void FromSlices(std::uint8_t* blocks, Word* slices) {
    Transpose<PortableLanes, true>(slices);
    for (int r = 0; r < 64; ++r) {
      Word row = slices[r];
      if constexpr (std::endian::native == std::endian::big) row = __builtin_bswap64(row);
      std::memcpy(blocks + 8 * r, &row, 8);
    }
  }
};

}  // namespace

void CryptPortable(const std::uint64_t* masks, bool decrypt, const std::uint8_t* in,
                   std::uint8_t* out, std::size_t blocks) {
  CryptBlocks<PortableLanes>(masks, decrypt, in, out, blocks);
}

}  // namespace des::bitslice
