// The bitsliced engine on 256-bit AVX2 vectors: 256 blocks per batch. Built with -mavx2 and
// called only when the CPU has it; it includes nothing but the bitslice templates and the
// intrinsics, and instantiates the templates for itself.
#include <immintrin.h>

#include "des/des_bitslice.h"

namespace des::sbox_circuits {
namespace {

// The circuits' AND-NOT as the instruction itself: written as x & ~y, the compiler shares
// some complements among several gates, which costs one operation more for each.
using Avx2Word = std::uint64_t __attribute__((vector_size(32)));
template <>
inline Avx2Word andn<Avx2Word>(Avx2Word x, Avx2Word y) {
  return reinterpret_cast<Avx2Word>(
      _mm256_andnot_si256(reinterpret_cast<__m256i>(y), reinterpret_cast<__m256i>(x)));
}

}  // namespace
}  // namespace des::sbox_circuits

namespace des::bitslice {
namespace {

// Rows t = 0 to 7 of 16-bit words become columns: word k of row t trades places with word t of
// row k, in each 128-bit half on its own. Its own inverse.
void TransposeWords(__m256i x[8]) {
  const __m256i u0 = _mm256_unpacklo_epi16(x[0], x[1]), u1 = _mm256_unpackhi_epi16(x[0], x[1]);
  const __m256i u2 = _mm256_unpacklo_epi16(x[2], x[3]), u3 = _mm256_unpackhi_epi16(x[2], x[3]);
  const __m256i u4 = _mm256_unpacklo_epi16(x[4], x[5]), u5 = _mm256_unpackhi_epi16(x[4], x[5]);
  const __m256i u6 = _mm256_unpacklo_epi16(x[6], x[7]), u7 = _mm256_unpackhi_epi16(x[6], x[7]);
  const __m256i v0 = _mm256_unpacklo_epi32(u0, u2), v1 = _mm256_unpackhi_epi32(u0, u2);
  const __m256i v2 = _mm256_unpacklo_epi32(u1, u3), v3 = _mm256_unpackhi_epi32(u1, u3);
  const __m256i v4 = _mm256_unpacklo_epi32(u4, u6), v5 = _mm256_unpackhi_epi32(u4, u6);
  const __m256i v6 = _mm256_unpacklo_epi32(u5, u7), v7 = _mm256_unpackhi_epi32(u5, u7);
  x[0] = _mm256_unpacklo_epi64(v0, v4);
  x[1] = _mm256_unpackhi_epi64(v0, v4);
  x[2] = _mm256_unpacklo_epi64(v1, v5);
  x[3] = _mm256_unpackhi_epi64(v1, v5);
  x[4] = _mm256_unpacklo_epi64(v2, v6);
  x[5] = _mm256_unpackhi_epi64(v2, v6);
  x[6] = _mm256_unpacklo_epi64(v3, v7);
  x[7] = _mm256_unpackhi_epi64(v3, v7);
}

struct Avx2Lanes {
  using Word = sbox_circuits::Avx2Word;
  static constexpr std::size_t kBlocks = 256;
  static constexpr std::size_t kInterleave = 2;

  static Word Broadcast(std::uint64_t mask) { return Word{mask, mask, mask, mask}; }
  static Word Key(const std::uint64_t* masks, int i) { return Broadcast(masks[i]); }

  // The byte half of the transposition by shuffles, eight vectors (32 blocks) at a time: the
  // two blocks of each 128-bit half are interleaved byte by byte, and a transposition of 16-bit
  // words makes vector k hold byte k of all 32. Row 8k + s takes byte k of group s, and the bit
  // half finishes the job: slice 8k + i holds bit i of byte k of every block.
  static void ToSlices(Word* slices, const std::uint8_t* blocks) {
    const __m256i interleave =
        _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                         11, 4, 12, 5, 13, 6, 14, 7, 15);
    for (int s = 0; s < 8; ++s) {
      __m256i x[8];
      for (int t = 0; t < 8; ++t) {
        const __m256i row =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks + 256 * s + 32 * t));
        x[t] = _mm256_shuffle_epi8(row, interleave);
      }
      TransposeWords(x);
      for (int k = 0; k < 8; ++k) slices[8 * k + s] = reinterpret_cast<Word>(x[k]);
    }
    TransposeBits<Avx2Lanes>(slices);
  }

  // The same steps backwards, each slice pair traded.
  static void FromSlices(std::uint8_t* blocks, Word* slices) {
    const __m256i separate = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,
                                              0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    TransposeBits<Avx2Lanes, true>(slices);
    for (int s = 0; s < 8; ++s) {
      __m256i x[8];
      for (int k = 0; k < 8; ++k) x[k] = reinterpret_cast<__m256i>(slices[8 * k + s]);
      TransposeWords(x);
      for (int t = 0; t < 8; ++t) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(blocks + 256 * s + 32 * t),
                            _mm256_shuffle_epi8(x[t], separate));
      }
    }
  }
};

}  // namespace

void CryptAvx2(const std::uint64_t* masks, bool decrypt, const std::uint8_t* in, std::uint8_t* out,
               std::size_t blocks) {
  CryptBlocks<Avx2Lanes>(masks, decrypt, in, out, blocks);
}

}  // namespace des::bitslice
