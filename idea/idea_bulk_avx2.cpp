// The AVX2 bulk variant: sixteen blocks in a set of four 256-bit vectors, one vector per word
// position, and three sets to a batch.
// This file alone is compiled for AVX2; it is entered only when the CPU has it.
#include "engines/x86_vectors.h"
#include "idea/idea_bulk_kernel.h"
#include "idea/idea_bulk_variants.h"

namespace {

struct Avx2Lanes : engines::Avx2 {
  static constexpr std::size_t kBlocks = 16;
  using Vec = Vector;

  static Vec Broadcast(std::uint16_t word) { return _mm256_set1_epi16(static_cast<short>(word)); }
  static Vec Add(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
  static Vec Sub(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
  static Vec Xor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
  static Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
  static Vec IsZero(Vec a) { return _mm256_cmpeq_epi16(a, _mm256_setzero_si256()); }
  static Vec Fill(Vec a, Vec mask, Vec value) { return _mm256_blendv_epi8(a, value, mask); }
  static Vec FoldedProduct(Vec a, Vec b) {
    const Vec lo = _mm256_mullo_epi16(a, b);
    const Vec hi = _mm256_mulhi_epu16(a, b);
    // lo - hi, plus 1 where hi > lo (where hi - lo does not saturate to 0).
    const Vec borrow = _mm256_min_epu16(_mm256_subs_epu16(hi, lo), _mm256_set1_epi16(1));
    return _mm256_add_epi16(_mm256_sub_epi16(lo, hi), borrow);
  }

  // Each word's two bytes exchanged: stream words are high byte first.
  static Vec SwapBytes(Vec v) {
    const Vec swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,  //
                                      1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    return _mm256_shuffle_epi8(v, swap);
  }
  static Vec LoadSwapped(const std::uint8_t* in) { return SwapBytes(Load(in)); }
  static void StoreSwapped(Vec v, std::uint8_t* out) { Store(out, SwapBytes(v)); }
};

}  // namespace

void Idea_CryptBlocksAvx2(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                          const std::uint16_t* schedule) {
  idea_bulk::CryptBlocks<Avx2Lanes, 3>(in, out, blocks, schedule);
}
