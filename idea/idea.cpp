#include "idea/idea.h"

#include <cstdint>

#include "idea/idea_internal.h"

namespace {

constexpr int kRounds = 8;
constexpr std::int32_t kModulus = 65537;

// Where word i of the schedule takes its top 7 and its low 9 bits from, counted back from i,
// by i mod 8: the 25-bit rotation of the 128-bit key, word by word.
struct ExpansionSources {
  int high_back;  // its low 7 bits become bits 15..9
  int low_back;   // its top 9 bits become bits 8..0
};
constexpr ExpansionSources kExpansionSources[8] = {
    {7, 6}, {7, 6}, {7, 6}, {7, 6}, {7, 6}, {7, 6}, {7, 14}, {15, 14},
};

std::uint16_t Negate(std::uint16_t word) {
  return static_cast<std::uint16_t>(0u - word);
}

// Halves an even value and its coefficient, first making the coefficient even by moving it
// 65537 towards zero, which keeps it the same modulo 65537.
void Halve(std::int32_t& value, std::int32_t& coefficient) {
  if ((coefficient & 1) != 0) coefficient += coefficient < 0 ? kModulus : -kModulus;
  value >>= 1;
  coefficient >>= 1;  // arithmetic shift, exact since both are even
}

std::uint16_t Reduced(std::int32_t coefficient) {
  return static_cast<std::uint16_t>(coefficient < 0 ? coefficient + kModulus : coefficient);
}

}  // namespace

std::uint16_t Idea_MulInv(std::uint16_t x) {
  if (x <= 1) return x;
  // Invariants: a * x == u and b * x == v (mod 65537).
  std::int32_t u = x;
  std::int32_t v = kModulus;
  std::int32_t a = 1;
  std::int32_t b = 0;
  for (;;) {
    while ((u & 1) == 0) Halve(u, a);
    if (u < v) {
      do {
        v -= u;
        b -= a;
        if (v == 0) return Reduced(a);
        while ((v & 1) == 0) Halve(v, b);
      } while (u <= v);
    }
    u -= v;
    a -= b;
    if (u == 0) return Reduced(b);
  }
}

void Idea_ExpandUserKey(IdeaUserKey user_key, IdeaKeySchedule schedule) {
  for (int i = 0; i < 8; ++i) schedule[i] = user_key[i];
  for (int i = 8; i < 52; ++i) {
    const ExpansionSources& from = kExpansionSources[i % 8];
    schedule[i] = static_cast<std::uint16_t>((schedule[i - from.high_back] & 0x7F) << 9 |
                                             schedule[i - from.low_back] >> 7);
  }
}

void Idea_InvertKey(IdeaConstKeySchedule encryption, IdeaKeySchedule decryption) {
  const auto& e = encryption;
  const auto& d = decryption;
  // Group k of the result and its mirror 8 - k take their multiplicative and additive words
  // from each other's groups, so each pair is read completely before it is written.
  for (int k = 0; k < 4; ++k) {
    const int low = 6 * k;
    const int high = 6 * (8 - k);
    std::uint16_t held = Idea_MulInv(e[high]);
    d[high] = Idea_MulInv(e[low]);
    d[low] = held;
    held = Idea_MulInv(e[high + 3]);
    d[high + 3] = Idea_MulInv(e[low + 3]);
    d[low + 3] = held;
    if (k == 0) {
      // The first and last groups have no exchange of the middle words to undo.
      held = Negate(e[high + 1]);
      d[high + 1] = Negate(e[low + 1]);
      d[low + 1] = held;
      held = Negate(e[high + 2]);
      d[high + 2] = Negate(e[low + 2]);
      d[low + 2] = held;
    } else {
      held = Negate(e[high + 2]);
      d[high + 2] = Negate(e[low + 1]);
      d[low + 1] = held;
      held = Negate(e[high + 1]);
      d[high + 1] = Negate(e[low + 2]);
      d[low + 2] = held;
    }
    // The two words that enter T1 and T2 pair group k with group 7 - k.
    const int mirror = 6 * (7 - k);
    held = e[mirror + 4];
    d[mirror + 4] = e[low + 4];
    d[low + 4] = held;
    held = e[mirror + 5];
    d[mirror + 5] = e[low + 5];
    d[low + 5] = held;
  }
  // The middle group is its own mirror.
  d[24] = Idea_MulInv(e[24]);
  d[27] = Idea_MulInv(e[27]);
  const std::uint16_t held = Negate(e[25]);
  d[25] = Negate(e[26]);
  d[26] = held;
}

void Idea_Crypt(IdeaConstBlock in, IdeaBlock out, IdeaConstKeySchedule schedule) {
  std::uint16_t x1 = in[0];
  std::uint16_t x2 = in[1];
  std::uint16_t x3 = in[2];
  std::uint16_t x4 = in[3];
  const std::uint16_t* z = schedule.data();
  for (int round = 0; round < kRounds; ++round, z += 6) {
    x1 = Idea_Mul(x1, z[0]);
    x2 = static_cast<std::uint16_t>(x2 + z[1]);
    x3 = static_cast<std::uint16_t>(x3 + z[2]);
    x4 = Idea_Mul(x4, z[3]);
    std::uint16_t t1 = Idea_Mul(static_cast<std::uint16_t>(x1 ^ x3), z[4]);
    const std::uint16_t t2 = Idea_Mul(static_cast<std::uint16_t>(t1 + (x2 ^ x4)), z[5]);
    t1 = static_cast<std::uint16_t>(t1 + t2);
    x1 ^= t2;
    x4 ^= t1;
    const auto new_x2 = static_cast<std::uint16_t>(x3 ^ t2);
    x3 = static_cast<std::uint16_t>(x2 ^ t1);
    x2 = new_x2;
  }
  // Written only now, so that out may be in.
  out[0] = Idea_Mul(x1, z[0]);
  out[1] = static_cast<std::uint16_t>(x3 + z[1]);
  out[2] = static_cast<std::uint16_t>(x2 + z[2]);
  out[3] = Idea_Mul(x4, z[3]);
}
