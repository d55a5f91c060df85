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

  // Block r read as a little-endian integer, whatever the host's byte order.
  static Word LoadRow(const std::uint8_t* at) {
    Word row;
    std::memcpy(&row, at, 8);
    if constexpr (std::endian::native == std::endian::big) row = __builtin_bswap64(row);
    return row;
  }
  static void StoreRow(std::uint8_t* at, Word row) {
    if constexpr (std::endian::native == std::endian::big) row = __builtin_bswap64(row);
    std::memcpy(at, &row, 8);
  }

  // Row r is block r; the transposition makes slice p of bit p of every block, block r at bit
  // r. Its byte half runs on the blocks as they are loaded, eight at a time.
  static void ToSlices(Word* slices, const std::uint8_t* blocks) {
    for (int s = 0; s < 8; ++s) {
      Word r[8];
      for (int k = 0; k < 8; ++k) r[k] = LoadRow(blocks + 8 * (8 * k + s));
      TransposeBytes<PortableLanes>(r);
      for (int k = 0; k < 8; ++k) slices[8 * k + s] = r[k];
    }
    TransposeBits<PortableLanes>(slices);
  }

  // The same backwards, each slice pair traded.
  static void FromSlices(std::uint8_t* blocks, Word* slices) {
    TransposeBits<PortableLanes, true>(slices);
    for (int s = 0; s < 8; ++s) {
      Word r[8];
      for (int k = 0; k < 8; ++k) r[k] = slices[8 * k + s];
      TransposeBytes<PortableLanes>(r);
      for (int k = 0; k < 8; ++k) StoreRow(blocks + 8 * (8 * k + s), r[k]);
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
