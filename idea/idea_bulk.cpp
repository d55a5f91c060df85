#include "idea/idea_bulk.h"

#include <array>

void Idea_CryptBlocks(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                      IdeaConstKeySchedule schedule) {
  for (std::size_t at = 0; at + 8 <= in.size(); at += 8) {
    std::array<std::uint16_t, 4> block;
    for (std::size_t w = 0; w < 4; ++w)
      block[w] = static_cast<std::uint16_t>((in[at + 2 * w] << 8) | in[at + 2 * w + 1]);
    Idea_Crypt(block, block, schedule);
    for (std::size_t w = 0; w < 4; ++w) {
      out[at + 2 * w] = static_cast<std::uint8_t>(block[w] >> 8);
      out[at + 2 * w + 1] = static_cast<std::uint8_t>(block[w]);
    }
  }
}

std::string_view Idea_BulkVariantName() {
  return "scalar";
}
