// The bitsliced engine on 256-bit AVX2 vectors: 256 blocks per batch. Built with -mavx2 and
// called only when the CPU has it; it includes nothing but the bitslice templates and the
// intrinsics, and instantiates the templates for itself.
#include "engines/x86_vectors.h"

#include "des/des_bitslice.h"
#include "des/des_bitslice_x86.h"

namespace des::sbox_circuits {
namespace {

// The circuits' AND-NOT as the instruction itself: written as x & ~y, the compiler shares
// some complements among several gates, which costs one operation more for each.
using Avx2Word = std::uint64_t __attribute__((vector_size(32)));
template <>
inline Avx2Word andn<Avx2Word>(Avx2Word x, Avx2Word y) {
  return reinterpret_cast<Avx2Word>(
      _mm256_andnot_si256(reinterpret_cast<__m256i>(y), reinterpret_cast<__m256i>(x)));
}

}  // namespace
}  // namespace des::sbox_circuits

namespace des::bitslice {
namespace {

using Avx2Lanes = X86Lanes<engines::Avx2, sbox_circuits::Avx2Word, 2>;

}  // namespace

void CryptAvx2(const std::uint64_t* masks, bool decrypt, const std::uint8_t* in, std::uint8_t* out,
               std::size_t blocks) {
  CryptBlocks<Avx2Lanes>(masks, decrypt, in, out, blocks);
}

void PartAvx2(Part part, const std::uint64_t* masks, const std::uint8_t* in, std::uint8_t* out,
              std::size_t blocks) {
  RunPart<Avx2Lanes>(part, masks, in, out, blocks);
}

}  // namespace des::bitslice
