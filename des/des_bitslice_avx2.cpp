// The bitsliced engine on 256-bit AVX2 vectors: 256 blocks per batch. Built with -mavx2 and
// called only when the CPU has it; it includes nothing but the bitslice templates and the
// intrinsics, and instantiates the templates for itself.
#include <immintrin.h>

#include <array>

#include "des/des_bitslice.h"
#include "des/des_bitslice_x86.h"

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

// 256-bit vectors for the byte half of the transposition.
struct Avx2Ops {
  using Vector = __m256i;
  static constexpr int kBytes = 32;
  static Vector Load(const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }
  static void Store(std::uint8_t* at, Vector x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), x);
  }
  static Vector Lanes16(const std::array<std::uint8_t, 16>& pattern) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern.data())));
  }
  static Vector Shuffle(Vector x, Vector pattern) { return _mm256_shuffle_epi8(x, pattern); }
  static Vector UnpackLo16(Vector a, Vector b) { return _mm256_unpacklo_epi16(a, b); }
  static Vector UnpackHi16(Vector a, Vector b) { return _mm256_unpackhi_epi16(a, b); }
  static Vector UnpackLo32(Vector a, Vector b) { return _mm256_unpacklo_epi32(a, b); }
  static Vector UnpackHi32(Vector a, Vector b) { return _mm256_unpackhi_epi32(a, b); }
  static Vector UnpackLo64(Vector a, Vector b) { return _mm256_unpacklo_epi64(a, b); }
  static Vector UnpackHi64(Vector a, Vector b) { return _mm256_unpackhi_epi64(a, b); }
};

using Avx2Lanes = X86Lanes<Avx2Ops, sbox_circuits::Avx2Word, 2>;

}  // namespace

void CryptAvx2(const std::uint64_t* masks, bool decrypt, const std::uint8_t* in, std::uint8_t* out,
               std::size_t blocks) {
  CryptBlocks<Avx2Lanes>(masks, decrypt, in, out, blocks);
}

}  // namespace des::bitslice
