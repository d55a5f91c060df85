// The x86 vector wrappers that the bulk cipher engines share: loads and stores at any alignment,
// byte shuffles and the unpacking of 16-, 32- and 64-bit elements, for SSE2, AVX2 and AVX-512
// vectors alike, so that an engine's kernels are written once over an Ops type.
//
// Each wrapper exists only in a translation unit built for its instruction set, and in an
// unnamed namespace: a vector engine's file gets copies of its own, so the linker can never
// hand its code to the baseline parts of the program.
#pragma once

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

#include <cstdint>

namespace engines {
namespace {

// Unpacking works on each 128-bit lane of a vector apart, as the instructions do.
#if defined(__SSE2__)
struct Sse2 {
  using Vector = __m128i;
  static constexpr int kBytes = 16;
  static Vector Load(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  }
  static void Store(std::uint8_t* at, Vector x) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), x);
  }
  static Vector UnpackLo16(Vector a, Vector b) { return _mm_unpacklo_epi16(a, b); }
  static Vector UnpackHi16(Vector a, Vector b) { return _mm_unpackhi_epi16(a, b); }
  static Vector UnpackLo32(Vector a, Vector b) { return _mm_unpacklo_epi32(a, b); }
  static Vector UnpackHi32(Vector a, Vector b) { return _mm_unpackhi_epi32(a, b); }
  static Vector UnpackLo64(Vector a, Vector b) { return _mm_unpacklo_epi64(a, b); }
  static Vector UnpackHi64(Vector a, Vector b) { return _mm_unpackhi_epi64(a, b); }
};
#endif

#if defined(__AVX2__)
struct Avx2 {
  using Vector = __m256i;
  static constexpr int kBytes = 32;
  static Vector Load(const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }
  static void Store(std::uint8_t* at, Vector x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), x);
  }
  // A 16-byte pattern in every 128-bit lane, and the bytes of each lane picked by one.
  static Vector Lanes16(const std::uint8_t (&pattern)[16]) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern)));
  }
  static Vector Shuffle(Vector x, Vector pattern) { return _mm256_shuffle_epi8(x, pattern); }
  static Vector UnpackLo16(Vector a, Vector b) { return _mm256_unpacklo_epi16(a, b); }
  static Vector UnpackHi16(Vector a, Vector b) { return _mm256_unpackhi_epi16(a, b); }
  static Vector UnpackLo32(Vector a, Vector b) { return _mm256_unpacklo_epi32(a, b); }
  static Vector UnpackHi32(Vector a, Vector b) { return _mm256_unpackhi_epi32(a, b); }
  static Vector UnpackLo64(Vector a, Vector b) { return _mm256_unpacklo_epi64(a, b); }
  static Vector UnpackHi64(Vector a, Vector b) { return _mm256_unpackhi_epi64(a, b); }
};
#endif

#if defined(__AVX512F__) && defined(__AVX512BW__)
struct Avx512 {
  using Vector = __m512i;
  static constexpr int kBytes = 64;
  static Vector Load(const std::uint8_t* at) { return _mm512_loadu_si512(at); }
  static void Store(std::uint8_t* at, Vector x) { _mm512_storeu_si512(at, x); }
  static Vector Lanes16(const std::uint8_t (&pattern)[16]) {
    return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern)));
  }
  static Vector Shuffle(Vector x, Vector pattern) { return _mm512_shuffle_epi8(x, pattern); }
  static Vector UnpackLo16(Vector a, Vector b) { return _mm512_unpacklo_epi16(a, b); }
  static Vector UnpackHi16(Vector a, Vector b) { return _mm512_unpackhi_epi16(a, b); }
  static Vector UnpackLo32(Vector a, Vector b) { return _mm512_unpacklo_epi32(a, b); }
  static Vector UnpackHi32(Vector a, Vector b) { return _mm512_unpackhi_epi32(a, b); }
  static Vector UnpackLo64(Vector a, Vector b) { return _mm512_unpacklo_epi64(a, b); }
  static Vector UnpackHi64(Vector a, Vector b) { return _mm512_unpackhi_epi64(a, b); }
};
#endif

}  // namespace
}  // namespace engines
