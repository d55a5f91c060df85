// The IDEA bulk variants behind Idea_CryptBlocks, listed for the dispatch and for the test
// driver that runs each one the CPU supports.
//
// A variant takes raw pointers and a block count rather than spans: the vector variants are
// compiled for instruction sets beyond the baseline, and must not instantiate the library's
// inline functions there, which the linker could then pick for the baseline code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Runs blocks blocks (8 bytes each, stream form) from in through the cipher under the 52 words
// of schedule into out; in and out are the same memory or do not overlap.
using IdeaCryptBlocksFunction = void (*)(const std::uint8_t* in, std::uint8_t* out,
                                         std::size_t blocks, const std::uint16_t* schedule);

struct IdeaBulkVariant {
  std::string_view name;
  bool (*supported)();  // whether this CPU can run it
  IdeaCryptBlocksFunction crypt;
};

// Every variant of this build, fastest first; the portable and the block-by-block ones, last,
// run everywhere.
std::span<const IdeaBulkVariant> Idea_BulkVariants();

// Idea_Crypt on each block in turn, with the words read from and written to their bytes.
void Idea_CryptBlocksScalar(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                            const std::uint16_t* schedule);

// Plain C++ over arrays of 16-bit lanes; every build has it.
void Idea_CryptBlocksPortable(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                              const std::uint16_t* schedule);

#if defined(__x86_64__)
// 128-bit SSE2 vectors, which every x86-64 CPU has.
void Idea_CryptBlocksSse2(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                          const std::uint16_t* schedule);

// 256-bit AVX2 vectors.
void Idea_CryptBlocksAvx2(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                          const std::uint16_t* schedule);
#endif
