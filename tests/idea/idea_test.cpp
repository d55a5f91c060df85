/*
 * Checks the block cipher, its key inversion and its modular multiplication against stored
 * vectors, round trips and plain 64-bit arithmetic. A user key passes through Expanded to an
 * encryption schedule and through Inverted to the decryption one, and Crypt runs a block under
 * either, since both directions share one function. The random tests each seed their own generator
 * with a fixed number, so a failure comes back on the next run.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "idea/idea.h"
#include "idea/idea_internal.h"
#include "known_vectors.h"

namespace {

using idea_test::Block;
using idea_test::Expanded;
using idea_test::Inverted;
using idea_test::kVectors;
using idea_test::Schedule;
using idea_test::UserKey;
using idea_test::Vector;

Block Crypt(const Block& in, const Schedule& schedule) {
  Block out;
  Idea_Crypt(in, out, schedule);
  return out;
}

// Multiplication modulo 65537 by the remainder, with 0 standing for 65536.
std::uint16_t ReferenceMul(std::uint32_t a, std::uint32_t b) {
  // Taken in 64 bits because 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits; its true
  // remainder is 1.
  const std::uint64_t product = std::uint64_t{a == 0 ? 65536u : a} * (b == 0 ? 65536u : b);
  return static_cast<std::uint16_t>(product % 65537);  // 65536 becomes 0
}

TEST(IdeaCrypt, KnownVectorsBothWays) {
  for (const Vector& vector : kVectors) {
    SCOPED_TRACE(vector.label);
    const Schedule encryption = Expanded(vector.user_key);
    EXPECT_EQ(Crypt(vector.plain, encryption), vector.cipher);
    EXPECT_EQ(Crypt(vector.cipher, Inverted(encryption)), vector.plain);
  }
}

TEST(IdeaCrypt, InvertedScheduleUndoesEveryBlockUnderEdgeKeys) {
  constexpr std::uint16_t kEdgeWords[] = {0x0000, 0x0001, 0x8000, 0xFFFF};
  std::vector<UserKey> keys = {
      UserKey{}, UserKey{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}};
  std::mt19937 random(1);
  for (int k = 0; k < 30; ++k) {
    UserKey user_key;
    // About one word in three comes from the edge words, because uniform draws would give a zero
    // word only once in 65536.
    for (auto& word : user_key)
      word = random() % 3 == 0 ? kEdgeWords[random() % 4] : static_cast<std::uint16_t>(random());
    keys.push_back(user_key);
  }
  for (const UserKey& user_key : keys) {
    const Schedule encryption = Expanded(user_key);
    const Schedule decryption = Inverted(encryption);
    // Every block made of the edge words, then random ones.
    for (int pattern = 0; pattern < 256 + 64; ++pattern) {
      Block block;
      // Patterns below 256 are four base-4 digits, lowest first: 27 has the digits 3, 2, 1, 0 and
      // gives FFFF, 8000, 0001, 0000.
      for (int w = 0; w < 4; ++w)
        block[w] = pattern < 256 ? kEdgeWords[(pattern >> (2 * w)) & 3]
                                 : static_cast<std::uint16_t>(random());
      const Block cipher = Crypt(block, encryption);
      ASSERT_EQ(Crypt(cipher, decryption), block)
          << "key word 0 " << user_key[0] << ", block pattern " << pattern;
    }
  }
}

TEST(IdeaCrypt, SameBlockAsInputAndOutputGivesTheSameResult) {
  const Schedule encryption = Expanded(kVectors[7].user_key);
  std::mt19937 random(2);
  for (int n = 0; n < 100; ++n) {
    Block block;
    for (auto& word : block) word = static_cast<std::uint16_t>(random());
    // Must come before the call in place, which overwrites the plain block.
    const Block separate = Crypt(block, encryption);
    Idea_Crypt(block, block, encryption);
    ASSERT_EQ(block, separate);
  }
}

TEST(IdeaInvertKey, InPlaceGivesTheSameScheduleAsIntoASeparateArray) {
  std::mt19937 random(3);
  for (int n = 0; n < 50; ++n) {
    UserKey user_key;
    // Key 0 is all zeros and key 1 all 0xFFFF; the rest are random.
    for (auto& word : user_key) word = static_cast<std::uint16_t>(n < 2 ? n * 0xFFFF : random());
    Schedule schedule = Expanded(user_key);
    const Schedule separate = Inverted(schedule);
    Idea_InvertKey(schedule, schedule);
    ASSERT_EQ(schedule, separate) << "key " << n;
  }
}

TEST(IdeaMul, ZeroStandsFor65536) {
  EXPECT_EQ(Idea_Mul(0, 0), 1);
  EXPECT_EQ(Idea_Mul(0, 1), 0);
  EXPECT_EQ(Idea_Mul(1, 0), 0);
  EXPECT_EQ(Idea_Mul(0, 2), 65535);
  EXPECT_EQ(Idea_Mul(0xFFFF, 0), 2);
  // The counter is wider than a word, as a 16-bit one would wrap at 0xFFFF and never end the loop.
  for (std::uint32_t b = 0; b <= 0xFFFF; ++b) {
    ASSERT_EQ(Idea_Mul(1, static_cast<std::uint16_t>(b)), b);
    // 65536 is -1 modulo 65537, so the product is 65537 - b; the cast turns 65537 into 1 for b = 0
    // and 65536 into 0 for b = 1.
    ASSERT_EQ(Idea_Mul(0, static_cast<std::uint16_t>(b)), static_cast<std::uint16_t>(65537 - b));
  }
}

TEST(IdeaMul, AgreesWithTheRemainderModulo65537) {
  constexpr std::uint16_t kSecondFactors[] = {0, 1, 2, 3, 0x7FFF, 0x8000, 0x8001, 0xFFFE, 0xFFFF};
  for (std::uint32_t a = 0; a <= 0xFFFF; ++a)
    for (std::uint16_t b : kSecondFactors)
      ASSERT_EQ(Idea_Mul(static_cast<std::uint16_t>(a), b), ReferenceMul(a, b)) << a << " * " << b;
  std::mt19937 random(4);
  for (int n = 0; n < 1'000'000; ++n) {
    const auto a = static_cast<std::uint16_t>(random());
    const auto b = static_cast<std::uint16_t>(random());
    ASSERT_EQ(Idea_Mul(a, b), ReferenceMul(a, b)) << a << " * " << b;
  }
}

TEST(IdeaMulInv, KnownInverses) {
  struct Case {
    std::uint16_t x;
    std::uint16_t inverse;
  };
  // 2 * 32769 and 3 * 21846 are both 65538, one more than the modulus.
  constexpr Case kCases[] = {{0, 0},     {1, 1},         {2, 32769},
                             {3, 21846}, {32768, 65535}, {65535, 32768}};
  for (const Case& c : kCases) EXPECT_EQ(Idea_MulInv(c.x), c.inverse) << "x = " << c.x;
}

// ReferenceMul does the check, so an error in Idea_Mul cannot hide one in Idea_MulInv. The modulus
// is prime, so each word has exactly one inverse and this loop settles the whole function.
TEST(IdeaMulInv, EveryWordTimesItsInverseIsOne) {
  for (std::uint32_t x = 0; x <= 0xFFFF; ++x)
    ASSERT_EQ(ReferenceMul(x, Idea_MulInv(static_cast<std::uint16_t>(x))), 1) << "x = " << x;
}

}  // namespace
