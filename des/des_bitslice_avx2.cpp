// The bitsliced engine on 256-bit AVX2 vectors: 256 blocks per batch, four 64-block matrices
// side by side in the four 64-bit lanes. Built with -mavx2 and called only when the CPU has it;
// it includes nothing but the bitslice templates, which this file instantiates for itself.
#include <cstring>

#include "des/des_bitslice.h"

namespace des::bitslice {
namespace {

struct Avx2Lanes {
  using Word = std::uint64_t __attribute__((vector_size(32)));
  static constexpr std::size_t kBlocks = 256;

  static constexpr std::size_t kLanes = kAvx2Lanes;

  static Word Broadcast(std::uint64_t mask) { return Word{mask, mask, mask, mask}; }
  static Word Key(const std::uint64_t* key_words, int i) {
    Word word;
    std::memcpy(&word, key_words + 4 * i, sizeof word);
    return word;
  }

  // Row r holds blocks 4r to 4r + 3, one per lane; x86 reads them little-endian.
  static void Load(Word* rows, const std::uint8_t* blocks) {
    for (int r = 0; r < 64; ++r) std::memcpy(&rows[r], blocks + 32 * r, 32);
  }

  static void Store(std::uint8_t* blocks, const Word* rows) {
    for (int r = 0; r < 64; ++r) std::memcpy(blocks + 32 * r, &rows[r], 32);
  }
};

}  // namespace

void CryptAvx2(const std::uint64_t* key_words, bool decrypt, const std::uint8_t* in,
               std::uint8_t* out, std::size_t blocks) {
  CryptBlocks<Avx2Lanes>(key_words, decrypt, in, out, blocks);
}

}  // namespace des::bitslice
