// The AVX-512 logic kernel of des_logic.h, built with -mavx512f.
#include <cstdint>

namespace des_bench {

// Eight independent chains of 512-bit XOR, AND, OR and AND-NOT, eight operations a round.
bool RunAvx512LogicOps(std::uint64_t count) {
  using Word = std::uint64_t __attribute__((vector_size(64)));
  Word a = {1, 1, 1, 1, 1, 1, 1, 1}, b = a, c = a, d = a, e = a, f = a, g = a, h = a;
  const Word k = a + a;
  for (std::uint64_t i = 0; i < count; i += 8) {
    asm volatile(
        "vpxorq %8, %0, %0\n\tvpandq %8, %1, %1\n\tvporq %8, %2, %2\n\tvpandnq %8, %3, %3\n\t"
        "vpxorq %8, %4, %4\n\tvpandq %8, %5, %5\n\tvporq %8, %6, %6\n\tvpandnq %8, %7, %7"
        : "+v"(a), "+v"(b), "+v"(c), "+v"(d), "+v"(e), "+v"(f), "+v"(g), "+v"(h)
        : "v"(k));
  }
  return true;
}

}  // namespace des_bench
