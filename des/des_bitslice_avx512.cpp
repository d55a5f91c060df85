// The bitsliced engine on 512-bit AVX-512 vectors: 512 blocks per batch, with 32 registers
// for the circuits' wires and the compiler free to merge gates into three-input operations.
// Built with -mavx512f -mavx512bw and called only when the CPU has both; it includes nothing
// but the bitslice templates and the intrinsics, and instantiates the templates for itself.

// GCC 12 takes the undefined lanes that its own AVX-512 intrinsics start from for
// uninitialised values; the warning is kept for everything outside the intrinsics' header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <array>

#include "des/des_bitslice.h"
#include "des/des_bitslice_x86.h"

namespace des::sbox_circuits {
namespace {

// The circuits' AND-NOT as the instruction itself, as in the AVX2 engine.
using Avx512Word = std::uint64_t __attribute__((vector_size(64)));
template <>
inline Avx512Word andn<Avx512Word>(Avx512Word x, Avx512Word y) {
  return reinterpret_cast<Avx512Word>(
      _mm512_andnot_si512(reinterpret_cast<__m512i>(y), reinterpret_cast<__m512i>(x)));
}

}  // namespace
}  // namespace des::sbox_circuits

namespace des::bitslice {
namespace {

// 512-bit vectors for the byte half of the transposition.
struct Avx512Ops {
  using Vector = __m512i;
  static constexpr int kBytes = 64;
  static Vector Load(const std::uint8_t* at) { return _mm512_loadu_si512(at); }
  static void Store(std::uint8_t* at, Vector x) { _mm512_storeu_si512(at, x); }
  static Vector Lanes16(const std::array<std::uint8_t, 16>& pattern) {
    return _mm512_broadcast_i32x4(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern.data())));
  }
  static Vector Shuffle(Vector x, Vector pattern) { return _mm512_shuffle_epi8(x, pattern); }
  static Vector UnpackLo16(Vector a, Vector b) { return _mm512_unpacklo_epi16(a, b); }
  static Vector UnpackHi16(Vector a, Vector b) { return _mm512_unpackhi_epi16(a, b); }
  static Vector UnpackLo32(Vector a, Vector b) { return _mm512_unpacklo_epi32(a, b); }
  static Vector UnpackHi32(Vector a, Vector b) { return _mm512_unpackhi_epi32(a, b); }
  static Vector UnpackLo64(Vector a, Vector b) { return _mm512_unpacklo_epi64(a, b); }
  static Vector UnpackHi64(Vector a, Vector b) { return _mm512_unpackhi_epi64(a, b); }
};

using Avx512Lanes = X86Lanes<Avx512Ops, sbox_circuits::Avx512Word, 2>;

}  // namespace

void CryptAvx512(const std::uint64_t* masks, bool decrypt, const std::uint8_t* in,
                 std::uint8_t* out, std::size_t blocks) {
  CryptBlocks<Avx512Lanes>(masks, decrypt, in, out, blocks);
}

}  // namespace des::bitslice
