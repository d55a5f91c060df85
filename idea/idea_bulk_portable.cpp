// The portable bulk variant: plain C++ over arrays of 16-bit lanes, one block per lane. The
// loops have no branches, so a compiler may turn them into vector code of its own.
#include "idea/idea_bulk_kernel.h"
#include "idea/idea_bulk_variants.h"

namespace {

struct PortableLanes {
  static constexpr std::size_t kBlocks = 16;
  struct Vec {
    std::uint16_t lane[kBlocks];
  };

  static Vec Broadcast(std::uint16_t word) {
    Vec v;
    for (auto& lane : v.lane) lane = word;
    return v;
  }
  static Vec Add(Vec a, const Vec& b) {
    for (std::size_t i = 0; i < kBlocks; ++i)
      a.lane[i] = static_cast<std::uint16_t>(a.lane[i] + b.lane[i]);
    return a;
  }
  static Vec Sub(Vec a, const Vec& b) {
    for (std::size_t i = 0; i < kBlocks; ++i)
      a.lane[i] = static_cast<std::uint16_t>(a.lane[i] - b.lane[i]);
    return a;
  }
  static Vec Xor(Vec a, const Vec& b) {
    for (std::size_t i = 0; i < kBlocks; ++i) a.lane[i] ^= b.lane[i];
    return a;
  }
  // lo - hi of the product, plus 1 where hi > lo; a lane holding 0 (for 65536) gets 1 - k.
  static Vec MulByNonZero(Vec a, const Vec& k, const Vec& one_minus_k) {
    for (std::size_t i = 0; i < kBlocks; ++i) {
      const std::uint32_t product = std::uint32_t{a.lane[i]} * k.lane[i];
      const auto lo = static_cast<std::uint16_t>(product);
      const auto hi = static_cast<std::uint16_t>(product >> 16);
      const auto reduced = static_cast<std::uint16_t>(lo - hi + (hi > lo ? 1 : 0));
      a.lane[i] = a.lane[i] == 0 ? one_minus_k.lane[i] : reduced;
    }
    return a;
  }

  static void Load(const std::uint8_t* in, Vec& x1, Vec& x2, Vec& x3, Vec& x4) {
    for (std::size_t b = 0; b < kBlocks; ++b, in += 8) {
      x1.lane[b] = static_cast<std::uint16_t>(in[0] << 8 | in[1]);
      x2.lane[b] = static_cast<std::uint16_t>(in[2] << 8 | in[3]);
      x3.lane[b] = static_cast<std::uint16_t>(in[4] << 8 | in[5]);
      x4.lane[b] = static_cast<std::uint16_t>(in[6] << 8 | in[7]);
    }
  }
  static void Store(const Vec& x1, const Vec& x2, const Vec& x3, const Vec& x4, std::uint8_t* out) {
    for (std::size_t b = 0; b < kBlocks; ++b, out += 8) {
      const std::uint16_t words[4] = {x1.lane[b], x2.lane[b], x3.lane[b], x4.lane[b]};
      for (int w = 0; w < 4; ++w) {
        out[2 * w] = static_cast<std::uint8_t>(words[w] >> 8);
        out[2 * w + 1] = static_cast<std::uint8_t>(words[w]);
      }
    }
  }
};

}  // namespace

void Idea_CryptBlocksPortable(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                              const std::uint16_t* schedule) {
  idea_bulk::CryptBlocksInBatches<PortableLanes, 1>(in, out, blocks, schedule);
}
