// The loop that the logic kernels of des_logic.h share: written out whole in one asm statement
// and started on a 64-byte boundary, so that the figure does not move with where the compiler or
// the linker put it. Nothing but the kernels' files includes it.
#pragma once

#include <cstdint>

// The asm text of a loop that runs body reps times an iteration, %[loops] iterations.
#define DES_BENCH_LOGIC_LOOP(reps, body) \
  ".p2align 6\n"                         \
  "1:\n\t"                               \
  ".rept " #reps "\n\t" body             \
  ".endr\n\t"                            \
  "dec %[loops]\n\t"                     \
  "jnz 1b\n\t"

// op on each register of the list (assembler syntax: "0,4,8"), with the key register: one
// operation on each of those chains.
#define DES_BENCH_ON_CHAINS(op, prefix, key, list) \
  ".irp r," list "\n\t" op " %%" key ", %%" prefix "\\r, %%" prefix "\\r\n\t.endr\n\t"

namespace des_bench {
namespace {

// Runs loop(iterations) for the whole iterations of per_loop operations in count, and returns
// how many operations they are.
template <class Loop>
std::uint64_t RunWholeLoops(std::uint64_t count, std::uint64_t per_loop, Loop loop) {
  std::uint64_t loops = count / per_loop;
  if (loops == 0) return 0;
  loop(loops);
  return loops * per_loop;
}

}  // namespace
}  // namespace des_bench
