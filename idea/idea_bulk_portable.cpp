// The portable bulk variant: plain C++ over arrays of 16-bit lanes, one block per lane. Each
// round runs over the lanes in one loop, with the reference's multiplication, which compilers
// turn into vector code for their target (SSE2, NEON and the like).
#include "idea/idea_bulk_batches.h"
#include "idea/idea_bulk_variants.h"
#include "idea/idea_internal.h"

namespace {

constexpr std::size_t kLanes = 16;

void CryptBatch(const std::uint8_t* in, std::uint8_t* out, const std::uint16_t* z) {
  std::uint16_t x1[kLanes], x2[kLanes], x3[kLanes], x4[kLanes];
  for (std::size_t b = 0; b < kLanes; ++b, in += 8) {
    x1[b] = static_cast<std::uint16_t>(in[0] << 8 | in[1]);
    x2[b] = static_cast<std::uint16_t>(in[2] << 8 | in[3]);
    x3[b] = static_cast<std::uint16_t>(in[4] << 8 | in[5]);
    x4[b] = static_cast<std::uint16_t>(in[6] << 8 | in[7]);
  }
  for (int round = 0; round < 8; ++round, z += 6) {
    for (std::size_t b = 0; b < kLanes; ++b) {
      const std::uint16_t y1 = Idea_Mul(x1[b], z[0]);
      const auto y2 = static_cast<std::uint16_t>(x2[b] + z[1]);
      const auto y3 = static_cast<std::uint16_t>(x3[b] + z[2]);
      const std::uint16_t y4 = Idea_Mul(x4[b], z[3]);
      const std::uint16_t t1 = Idea_Mul(static_cast<std::uint16_t>(y1 ^ y3), z[4]);
      const std::uint16_t t2 = Idea_Mul(static_cast<std::uint16_t>(t1 + (y2 ^ y4)), z[5]);
      const auto t1_plus_t2 = static_cast<std::uint16_t>(t1 + t2);
      x1[b] = y1 ^ t2;
      x2[b] = y3 ^ t2;  // the middle words change places
      x3[b] = y2 ^ t1_plus_t2;
      x4[b] = y4 ^ t1_plus_t2;
    }
  }
  for (std::size_t b = 0; b < kLanes; ++b, out += 8) {
    const std::uint16_t words[4] = {Idea_Mul(x1[b], z[0]), static_cast<std::uint16_t>(x3[b] + z[1]),
                                    static_cast<std::uint16_t>(x2[b] + z[2]),
                                    Idea_Mul(x4[b], z[3])};
    for (int w = 0; w < 4; ++w) {
      out[2 * w] = static_cast<std::uint8_t>(words[w] >> 8);
      out[2 * w + 1] = static_cast<std::uint8_t>(words[w]);
    }
  }
}

}  // namespace

void Idea_CryptBlocksPortable(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                              const std::uint16_t* schedule) {
  idea_bulk::CryptInBatches<kLanes>(
      in, out, blocks,
      [schedule](const std::uint8_t* i, std::uint8_t* o) { CryptBatch(i, o, schedule); });
}
