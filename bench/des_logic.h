// What bounds the bitsliced DES engines on this core: the logic operations their rounds do per
// block, how many logic operations the core runs per cycle on each variant's words, and the
// core's clock, so that a benchmark can give its speed in cycles per block beside the bound.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace des_bench {

// A bitsliced variant's word: how many blocks one operation on it works on, and whether the
// CPU does x AND NOT y in one operation on it.
struct SliceWord {
  std::string_view variant;  // the name in des::BulkVariants()
  unsigned blocks_per_word;
  bool and_not_in_one;
};

// The word of the named bitsliced variant, or nullptr for one that is not bitsliced.
const SliceWord* SliceWordOf(std::string_view variant);

// The logic operations (AND, OR, XOR, NOT, AND-NOT) of the sixteen rounds on one batch of
// slices, counted by running the engines' own round templates on a word that counts them: the
// S-box gates, the subkey XORs and the XORs of f into L. Loads, stores and the transposition
// are not counted.
std::uint64_t RoundLogicOpsPerBatch(bool and_not_in_one);

// The numbers of independent chains of logic operations that RunLogicOps runs on the named
// variant's words (none when this build has no kernel for it): which one lets a core reach its
// peak differs between cores, so the peak is the best of them.
std::span<const int> LogicChainsOf(std::string_view variant);

// Runs about count logic operations (AND, OR, XOR and, where the variant has it in one,
// AND-NOT) on chains independent words of the named variant, as fast as the core allows, and
// returns how many it ran: 0 when this build has no such kernel.
std::uint64_t RunLogicOps(std::string_view variant, int chains, std::uint64_t count);

// Runs about count additions, each waiting for the one before (one per cycle of the core's
// clock), and returns how many it ran.
std::uint64_t RunDependentAdds(std::uint64_t count);

}  // namespace des_bench
