// The AVX2 logic kernel of des_logic.h, built with -mavx2.
#include <immintrin.h>

#include <cstdint>

namespace des_bench {

// Eight independent chains of 256-bit XOR, AND, OR and AND-NOT, the gates of the circuits,
// eight operations a round.
bool RunAvx2LogicOps(std::uint64_t count) {
  __m256i a = _mm256_set1_epi64x(1), b = a, c = a, d = a, e = a, f = a, g = a, h = a;
  const __m256i k = _mm256_set1_epi64x(0x5555555555555555);
  for (std::uint64_t i = 0; i < count; i += 8) {
    asm volatile(
        "vpxor %8, %0, %0\n\tvpand %8, %1, %1\n\tvpor %8, %2, %2\n\tvpandn %8, %3, %3\n\t"
        "vpxor %8, %4, %4\n\tvpand %8, %5, %5\n\tvpor %8, %6, %6\n\tvpandn %8, %7, %7"
        : "+x"(a), "+x"(b), "+x"(c), "+x"(d), "+x"(e), "+x"(f), "+x"(g), "+x"(h)
        : "x"(k));
  }
  return true;
}

}  // namespace des_bench
