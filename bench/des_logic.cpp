#include "des_logic.h"

#include <array>

#include "des/des_bitslice.h"

namespace des_bench {

// The vector kernels are in files of their own, built for their instruction sets (x86-64
// only).
bool RunAvx2LogicOps(std::uint64_t count);
bool RunAvx512LogicOps(std::uint64_t count);

namespace {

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
// Eight independent chains of 64-bit AND, OR and XOR, eight operations a round.
void RunPortableLogicOps(std::uint64_t count) {
  std::uint64_t a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8;
  const std::uint64_t k = 0x5555555555555555;
  for (std::uint64_t i = 0; i < count; i += 8) {
    asm volatile(
        "xor %8, %0\n\tand %8, %1\n\tor %8, %2\n\txor %8, %3\n\t"
        "and %8, %4\n\tor %8, %5\n\txor %8, %6\n\tand %8, %7"
        : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(e), "+r"(f), "+r"(g), "+r"(h)
        : "r"(k));
  }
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

bool RunLogicOps(std::string_view variant, std::uint64_t count) {
#if defined(__x86_64__)
  if (variant == "bitslice-avx512") return RunAvx512LogicOps(count);
  if (variant == "bitslice-avx2") return RunAvx2LogicOps(count);
  if (variant == "bitslice-portable") {
    RunPortableLogicOps(count);
    return true;
  }
#endif
  (void)variant;
  (void)count;
  return false;
}

void RunDependentAdds(std::uint64_t count) {
  std::uint64_t x = 0;
  for (std::uint64_t i = 0; i < count; i += 8) {
#if defined(__x86_64__)
    asm volatile(
        "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
        "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
        : "+r"(x));
#else
    asm volatile("" : "+r"(x));
    x += 8;
#endif
  }
}

}  // namespace des_bench
