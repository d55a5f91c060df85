// The AVX2 logic kernels of des_logic.h, built with -mavx2.
#include <cstdint>

#include "des_logic_kernel.h"

// Independent chains of 256-bit XOR, AND, OR and AND-NOT, the gates of the circuits, each
// operation waiting only for the one before it on its own chain, the key in ymm15. How many
// chains a core needs to reach its peak depends on the latency of its gates, so there are
// several.
#define GATES(xors, ands, ors, andns)                \
  DES_BENCH_ON_CHAINS("vpxor", "ymm", "ymm15", xors) \
  DES_BENCH_ON_CHAINS("vpand", "ymm", "ymm15", ands) \
  DES_BENCH_ON_CHAINS("vpor", "ymm", "ymm15", ors)   \
  DES_BENCH_ON_CHAINS("vpandn", "ymm", "ymm15", andns)

namespace des_bench {
namespace {

std::uint64_t Chains8(std::uint64_t count) {
  return RunWholeLoops(count, 64, [](std::uint64_t loops) {
    asm volatile(DES_BENCH_LOGIC_LOOP(8, GATES("0,4", "1,5", "2,6", "3,7")) "vzeroupper"
                 : [loops] "+r"(loops)
                 :
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm15", "cc");
  });
}

std::uint64_t Chains12(std::uint64_t count) {
  return RunWholeLoops(count, 60, [](std::uint64_t loops) {
    asm volatile(DES_BENCH_LOGIC_LOOP(5, GATES("0,4,8", "1,5,9", "2,6,10", "3,7,11")) "vzeroupper"
                 : [loops] "+r"(loops)
                 :
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                   "xmm10", "xmm11", "xmm15", "cc");
  });
}

std::uint64_t Chains15(std::uint64_t count) {
  return RunWholeLoops(count, 60, [](std::uint64_t loops) {
    asm volatile(
        DES_BENCH_LOGIC_LOOP(4, GATES("0,4,8,12", "1,5,9,13", "2,6,10,14", "3,7,11")) "vzeroupper"
        : [loops] "+r"(loops)
        :
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "cc");
  });
}

}  // namespace

std::uint64_t RunAvx2LogicOps(int chains, std::uint64_t count) {
  switch (chains) {
    case 8:
      return Chains8(count);
    case 12:
      return Chains12(count);
    case 15:
      return Chains15(count);
  }
  return 0;
}

}  // namespace des_bench
