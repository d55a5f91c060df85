// The bitsliced engine on 512-bit AVX-512 vectors: 512 blocks per batch, with 32 registers
// for the circuits' wires and the compiler free to merge gates into three-input operations.
// Built with -mavx512f -mavx512bw and called only when the CPU has both; it includes nothing
// but the bitslice templates and the intrinsics, and instantiates the templates for itself.

#include "engines/x86_vectors.h"

#include "des/des_bitslice.h"
#include "des/des_bitslice_x86.h"

namespace des::sbox_circuits {
namespace {

// The circuits' AND-NOT as the instruction itself, as in the AVX2 engine.
using Avx512Word = std::uint64_t __attribute__((vector_size(64)));
template <>
inline Avx512Word andn<Avx512Word>(Avx512Word x, Avx512Word y) {
  return reinterpret_cast<Avx512Word>(
      _mm512_andnot_si512(reinterpret_cast<__m512i>(y), reinterpret_cast<__m512i>(x)));
}

}  // namespace
}  // namespace des::sbox_circuits

namespace des::bitslice {
namespace {

using Avx512Lanes = X86Lanes<engines::Avx512, sbox_circuits::Avx512Word, 2>;

}  // namespace

void CryptAvx512(const std::uint64_t* masks, bool decrypt, const std::uint8_t* in,
                 std::uint8_t* out, std::size_t blocks) {
  CryptBlocks<Avx512Lanes>(masks, decrypt, in, out, blocks);
}

void PartAvx512(Part part, const std::uint64_t* masks, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks) {
  RunPart<Avx512Lanes>(part, masks, in, out, blocks);
}

}  // namespace des::bitslice
