// What bounds the bitsliced DES engines on this core: the logic operations their rounds do per
// block, how many logic operations the core runs per second on each variant's words, and the
// core's clock, so that a benchmark can give its speed in cycles per block beside the bound.
#pragma once

#include <cstdint>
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

// Runs count logic operations on independent words of the named variant, as fast as the core
// allows; false when this build cannot run them for that variant.
bool RunLogicOps(std::string_view variant, std::uint64_t count);

// Runs count additions, each waiting for the one before: one per cycle of the core's clock.
void RunDependentAdds(std::uint64_t count);

}  // namespace des_bench
