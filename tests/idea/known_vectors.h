// IDEA test vectors as words and the schedule helpers, shared by the tests of the reference and
// the bulk engines.
#pragma once

#include <array>
#include <cstdint>

#include "idea/idea.h"

namespace idea_test {

using UserKey = std::array<std::uint16_t, 8>;
using Schedule = std::array<std::uint16_t, 52>;
using Block = std::array<std::uint16_t, 4>;

struct Vector {
  const char* label;
  UserKey user_key;
  Block plain;
  Block cipher;
};

// The first row is the algorithm's published test vector, the last one from the NESSIE test
// set; the others, keys and blocks made of the words 0 and 0xFFFF, were computed with
// OpenSSL's IDEA.
inline constexpr Vector kVectors[] = {
    {"published", {1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 2, 3}, {0x11FB, 0xED2B, 0x0198, 0x6DE5}},
    {"zero key, zero block", {}, {0, 0, 0, 0}, {0x0001, 0x0001, 0x0000, 0x0000}},
    {"zero key, FFFF block",
     {},
     {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
     {0x0002, 0x0002, 0xFFFB, 0xFFFB}},
    {"FFFF key, zero block",
     {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
     {0, 0, 0, 0},
     {0xDBAA, 0xB15D, 0x5484, 0x4FE7}},
    {"FFFF key, FFFF block",
     {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
     {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
     {0xCD1A, 0xB2C1, 0x2110, 0x41FB}},
    {"alternating key and block",
     {0x0000, 0xFFFF, 0x0000, 0xFFFF, 0x0000, 0xFFFF, 0x0000, 0xFFFF},
     {0xFFFF, 0x0000, 0xFFFF, 0x0000},
     {0xD1A7, 0x06F2, 0x559C, 0x1B45}},
    {"top and bottom bits",
     {0x8000, 0, 0, 0, 0, 0, 0, 1},
     {0x0000, 0x8000, 0x0001, 0xFFFF},
     {0x2415, 0xCC3F, 0xB2B6, 0x70DE}},
    {"NESSIE",
     {0x2BD6, 0x459F, 0x82C5, 0xB300, 0x952C, 0x4910, 0x4881, 0xFF48},
     {0xEA02, 0x4714, 0xAD5C, 0x4D84},
     {0xC8FB, 0x51D3, 0x5166, 0x27A8}},
};

inline Schedule Expanded(const UserKey& user_key) {
  Schedule schedule;
  Idea_ExpandUserKey(user_key, schedule);
  return schedule;
}

inline Schedule Inverted(const Schedule& encryption) {
  Schedule decryption;
  Idea_InvertKey(encryption, decryption);
  return decryption;
}

}  // namespace idea_test
