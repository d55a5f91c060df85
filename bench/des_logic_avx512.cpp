// The AVX-512 logic kernels of des_logic.h, built with -mavx512f.
#include <cstdint>

#include "des_logic_kernel.h"

// Independent chains of 512-bit XOR, AND, OR and AND-NOT, as the AVX2 ones are, the key in zmm31.
#define GATES(xors, ands, ors, andns)                 \
  DES_BENCH_ON_CHAINS("vpxorq", "zmm", "zmm31", xors) \
  DES_BENCH_ON_CHAINS("vpandq", "zmm", "zmm31", ands) \
  DES_BENCH_ON_CHAINS("vporq", "zmm", "zmm31", ors)   \
  DES_BENCH_ON_CHAINS("vpandnq", "zmm", "zmm31", andns)

namespace des_bench {
namespace {

std::uint64_t Chains8(std::uint64_t count) {
  return RunWholeLoops(count, 64, [](std::uint64_t loops) {
    asm volatile(DES_BENCH_LOGIC_LOOP(8, GATES("0,4", "1,5", "2,6", "3,7")) "vzeroupper"
                 : [loops] "+r"(loops)
                 :
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm31", "cc");
  });
}

std::uint64_t Chains16(std::uint64_t count) {
  return RunWholeLoops(count, 64, [](std::uint64_t loops) {
    asm volatile(DES_BENCH_LOGIC_LOOP(
                     4, GATES("0,4,8,12", "1,5,9,13", "2,6,10,14", "3,7,11,15")) "vzeroupper"
                 : [loops] "+r"(loops)
                 :
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                   "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm31", "cc");
  });
}

std::uint64_t Chains24(std::uint64_t count) {
  return RunWholeLoops(count, 72, [](std::uint64_t loops) {
    asm volatile(DES_BENCH_LOGIC_LOOP(3, GATES("0,4,8,12,16,20", "1,5,9,13,17,21",
                                               "2,6,10,14,18,22", "3,7,11,15,19,23")) "vzeroupper"
                 : [loops] "+r"(loops)
                 :
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                   "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18",
                   "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm31", "cc");
  });
}

}  // namespace

std::uint64_t RunAvx512LogicOps(int chains, std::uint64_t count) {
  switch (chains) {
    case 8:
      return Chains8(count);
    case 16:
      return Chains16(count);
    case 24:
      return Chains24(count);
  }
  return 0;
}

}  // namespace des_bench
