// What the IDEA fuzz targets share: the schedules of a key string, and bytes enciphered as a
// stream's blocks.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "filecrypt/idea_run.h"
#include "fuzz_support.h"
#include "idea/idea.h"

namespace fuzzing {

// The encryption schedule of a key string, and the inverted one.
struct IdeaSchedules {
  explicit IdeaSchedules(std::string_view key_string) {
    filecrypt::UserKey user_key;
    filecrypt::Init(user_key);
    CountingWindow quiet;
    filecrypt::ReadKeyString(key_string, user_key, &quiet);
    Idea_ExpandUserKey(user_key, encryption);
    Idea_InvertKey(encryption, decryption);
  }
  std::array<std::uint16_t, 52> encryption;
  std::array<std::uint16_t, 52> decryption;
};

// The bytes with every whole block enciphered by itself as an IDEA stream's block under
// schedule; a partial last block stays.
inline Bytes EncipherIdeaBlocks(std::span<const std::uint8_t> bytes,
                                IdeaConstKeySchedule schedule) {
  Bytes stream(bytes.begin(), bytes.end());
  for (std::size_t at = 0; at + 8 <= stream.size(); at += 8) {
    std::array<std::uint16_t, 4> block;
    for (std::size_t w = 0; w < 4; ++w)
      block[w] = static_cast<std::uint16_t>(stream[at + 2 * w] << 8 | stream[at + 2 * w + 1]);
    Idea_Crypt(block, block, schedule);
    for (std::size_t w = 0; w < 4; ++w) {
      stream[at + 2 * w] = static_cast<std::uint8_t>(block[w] >> 8);
      stream[at + 2 * w + 1] = static_cast<std::uint8_t>(block[w]);
    }
  }
  return stream;
}

}  // namespace fuzzing
