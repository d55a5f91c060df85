#include "des_logic.h"

#include <array>

#include "des/des_bitslice.h"
#include "des_logic_kernel.h"

namespace des_bench {

// The vector kernels are in files of their own, built for their instruction sets (x86-64
// only).
std::uint64_t RunAvx2LogicOps(int chains, std::uint64_t count);
std::uint64_t RunAvx512LogicOps(int chains, std::uint64_t count);

namespace {

#if defined(__x86_64__)
constexpr int kAvx512Chains[] = {8, 16, 24};
constexpr int kAvx2Chains[] = {8, 12, 15};
constexpr int kPortableChains[] = {8, 11};
#endif

constexpr SliceWord kSliceWords[] = {
    {"bitslice-avx512", 512, true},
    {"bitslice-avx2", 256, true},
    {"bitslice-portable", 64, false},  // baseline x86-64 has no AND-NOT instruction
};

std::uint64_t counted = 0;
bool and_not_one_op = true;

// A word of slices that counts each logic operation done on it.
struct CountedWord {
  std::uint64_t bits;
};

CountedWord operator^(CountedWord a, CountedWord b) {
  ++counted;
  return {a.bits ^ b.bits};
}
CountedWord operator&(CountedWord a, CountedWord b) {
  ++counted;
  return {a.bits & b.bits};
}
CountedWord operator|(CountedWord a, CountedWord b) {
  ++counted;
  return {a.bits | b.bits};
}
CountedWord operator~(CountedWord a) {
  ++counted;
  return {~a.bits};
}
CountedWord& operator^=(CountedWord& a, CountedWord b) {
  return a = a ^ b;
}
// Found by argument-dependent lookup ahead of the circuits' own template.
CountedWord andn(CountedWord x, CountedWord y) {
  counted += and_not_one_op ? 1 : 2;
  return {x.bits & ~y.bits};
}

struct CountingLanes {
  using Word = CountedWord;
  static constexpr std::size_t kBlocks = 64;
  static Word Key(const std::uint64_t* masks, int i) { return {masks[i]}; }
};

#if defined(__x86_64__)
// Independent chains of 64-bit AND, OR and XOR, the key in r14, as the vector kernels run them.
#define ON_CHAINS(op, list) ".irp r," list "\n\t" op " %%r14, %%\\r\n\t.endr\n\t"
#define GATES(xors, ands, ors) ON_CHAINS("xor", xors) ON_CHAINS("and", ands) ON_CHAINS("or", ors)
#define KEY "movabs $0x5555555555555555, %%r14\n\t"

std::uint64_t PortableChains8(std::uint64_t count) {
  return RunWholeLoops(count, 64, [](std::uint64_t loops) {
    asm volatile(KEY DES_BENCH_LOGIC_LOOP(8, GATES("rax,rsi,r9", "rcx,rdi,r10", "rdx,r8"))
                 : [loops] "+r"(loops)
                 :
                 : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r14", "cc");
  });
}

std::uint64_t PortableChains11(std::uint64_t count) {
  return RunWholeLoops(count, 66, [](std::uint64_t loops) {
    asm volatile(
        KEY DES_BENCH_LOGIC_LOOP(6, GATES("rax,rsi,r9,r12", "rcx,rdi,r10,r13", "rdx,r8,r11"))
        : [loops] "+r"(loops)
        :
        : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "cc");
  });
}
#endif

}  // namespace

const SliceWord* SliceWordOf(std::string_view variant) {
  for (const SliceWord& word : kSliceWords) {
    if (word.variant == variant) return &word;
  }
  return nullptr;
}

std::uint64_t RoundLogicOpsPerBatch(bool and_not_in_one) {
  and_not_one_op = and_not_in_one;
  counted = 0;
  std::array<std::uint64_t, 16 * 48> masks{};
  std::array<CountedWord, 64> slices{};
  des::bitslice::CryptSlices<CountingLanes, 1>(masks.data(), false, slices.data());
  return counted;
}

std::span<const int> LogicChainsOf(std::string_view variant) {
#if defined(__x86_64__)
  if (variant == "bitslice-avx512") return kAvx512Chains;
  if (variant == "bitslice-avx2") return kAvx2Chains;
  if (variant == "bitslice-portable") return kPortableChains;
#endif
  (void)variant;
  return {};
}

std::uint64_t RunLogicOps(std::string_view variant, int chains, std::uint64_t count) {
#if defined(__x86_64__)
  if (variant == "bitslice-avx512") return RunAvx512LogicOps(chains, count);
  if (variant == "bitslice-avx2") return RunAvx2LogicOps(chains, count);
  if (variant == "bitslice-portable") {
    if (chains == 8) return PortableChains8(count);
    if (chains == 11) return PortableChains11(count);
  }
#endif
  (void)variant;
  (void)chains;
  (void)count;
  return 0;
}

std::uint64_t RunDependentAdds(std::uint64_t count) {
#if defined(__x86_64__)
  // The same loop as the logic kernels'.
  return RunWholeLoops(count, 64, [](std::uint64_t loops) {
    std::uint64_t sum = 0;
    asm volatile(DES_BENCH_LOGIC_LOOP(64, "add $1, %[sum]\n\t")
                 : [loops] "+r"(loops), [sum] "+r"(sum)
                 :
                 : "cc");
  });
#else
  std::uint64_t x = 0;
  for (std::uint64_t i = 0; i < count; ++i) asm volatile("" : "+r"(x));
  return count;
#endif
}

}  // namespace des_bench
