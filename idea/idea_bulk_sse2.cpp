// The SSE2 bulk variant: eight blocks in a set of four 128-bit vectors, one vector per word
// position, and three sets to a batch.
#include "engines/x86_vectors.h"
#include "idea/idea_bulk_kernel.h"
#include "idea/idea_bulk_variants.h"

namespace {

struct Sse2Lanes : engines::Sse2 {
  static constexpr std::size_t kBlocks = 8;
  using Vec = Vector;

  static Vec Broadcast(std::uint16_t word) { return _mm_set1_epi16(static_cast<short>(word)); }
  static Vec Add(Vec a, Vec b) { return _mm_add_epi16(a, b); }
  static Vec Sub(Vec a, Vec b) { return _mm_sub_epi16(a, b); }
  static Vec Xor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
  static Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
  // A zero lane becomes 0xFFFF, which serves both as a mask and as -1 in an addition.
  static Vec IsZero(Vec a) { return _mm_cmpeq_epi16(a, _mm_setzero_si128()); }
  // ORs value in where mask is set instead of replacing the lane, so a masked lane equals value
  // only if it was zero before.
  static Vec Fill(Vec a, Vec mask, Vec value) {
    return _mm_or_si128(a, _mm_and_si128(mask, value));
  }
  // Reduces the 32-bit product modulo 65537 by subtracting its high half from its low half, since
  // 65536 is -1 there. For 256 * 256, lo is 0 and hi is 1, giving 0, which stands for 65536. A
  // zero operand counts as plain 0 here and yields 0.
  static Vec FoldedProduct(Vec a, Vec b) {
    const Vec lo = _mm_mullo_epi16(a, b);
    // The high half must be the unsigned one; the low half is the same either way.
    const Vec hi = _mm_mulhi_epu16(a, b);
    // lo - (hi - 1) + (all ones where hi <= lo): lo - hi, plus 1 where hi > lo.
    const Vec no_borrow = IsZero(_mm_subs_epu16(hi, lo));
    return _mm_add_epi16(_mm_sub_epi16(lo, _mm_sub_epi16(hi, _mm_set1_epi16(1))), no_borrow);
  }

  static Vec SwapBytes(Vec v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }
  static Vec LoadSwapped(const std::uint8_t* in) { return SwapBytes(Load(in)); }
  static void StoreSwapped(Vec v, std::uint8_t* out) { Store(out, SwapBytes(v)); }
};

}  // namespace

void Idea_CryptBlocksSse2(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                          const std::uint16_t* schedule) {
  idea_bulk::CryptBlocks<Sse2Lanes, 3>(in, out, blocks, schedule);
}
