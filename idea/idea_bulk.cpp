/*
 * Sends bulk IDEA calls to one of several interchangeable block routines. The first call that
 * needs a variant picks it from a table, and later calls, for ciphering or for the name, reuse
 * that choice.
 */
#include "idea/idea_bulk.h"

#include <array>
#include <string_view>

#include "engines/portable_switch.h"
#include "idea/idea_bulk_variants.h"

namespace {

bool Everywhere() {
  return true;
}

#if defined(__x86_64__)
bool CpuHasAvx2() {
  return __builtin_cpu_supports("avx2");
}
#endif

constexpr IdeaBulkVariant kPortable = {"portable", Everywhere, Idea_CryptBlocksPortable};

// In order of preference, since the first supported entry wins. kPortable runs everywhere, so the
// scalar entry after it is never chosen and is reached only through Idea_BulkVariants or by a
// direct call.
constexpr IdeaBulkVariant kVariants[] = {
#if defined(__x86_64__)
    {"avx2", CpuHasAvx2, Idea_CryptBlocksAvx2},
    {"sse2", Everywhere, Idea_CryptBlocksSse2},
#endif
    kPortable,
    {"scalar", Everywhere, Idea_CryptBlocksScalar},
};

// Chosen once, at the first call, so that every call of a run uses the same variant.
const IdeaBulkVariant& ChosenVariant() {
  static const IdeaBulkVariant& chosen = []() -> const IdeaBulkVariant& {
    if (engines::PortableEnginesForced()) return kPortable;
    for (const IdeaBulkVariant& variant : kVariants)
      if (variant.supported()) return variant;
    return kPortable;
  }();
  return chosen;
}

}  // namespace

std::span<const IdeaBulkVariant> Idea_BulkVariants() {
  return kVariants;
}

void Idea_CryptBlocksScalar(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                            const std::uint16_t* schedule) {
  const IdeaConstKeySchedule words(schedule, 52);
  for (std::size_t b = 0; b < blocks; ++b, in += 8, out += 8) {
    std::array<std::uint16_t, 4> block;
    // Bytes 0x12 0x34 give the word 0x1234 on any CPU. The whole block is read before any of it is
    // written, so in may be out.
    for (std::size_t w = 0; w < 4; ++w)
      block[w] = static_cast<std::uint16_t>((in[2 * w] << 8) | in[2 * w + 1]);
    Idea_Crypt(block, block, words);
    for (std::size_t w = 0; w < 4; ++w) {
      out[2 * w] = static_cast<std::uint8_t>(block[w] >> 8);
      out[2 * w + 1] = static_cast<std::uint8_t>(block[w]);
    }
  }
}

void Idea_CryptBlocks(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                      IdeaConstKeySchedule schedule) {
  // Only the size of in sets the block count, so out must be at least as long.
  ChosenVariant().crypt(in.data(), out.data(), in.size() / 8, schedule.data());
}

std::string_view Idea_BulkVariantName() {
  return ChosenVariant().name;
}
