#include "idea/idea_bulk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "idea/idea_bulk_variants.h"
#include "idea/idea_internal.h"
#include "known_vectors.h"

// A variant shows as its name in failure messages.
void PrintTo(const IdeaBulkVariant& variant, std::ostream* out) {
  *out << variant.name;
}

namespace {

using idea_test::Block;
using idea_test::Expanded;
using idea_test::Inverted;
using idea_test::Schedule;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kBlocks = 255;  // every tail size of every variant's batch, many times

void PutBlock(const Block& block, std::uint8_t* at) {
  for (std::size_t w = 0; w < 4; ++w) {
    at[2 * w] = static_cast<std::uint8_t>(block[w] >> 8);
    at[2 * w + 1] = static_cast<std::uint8_t>(block[w]);
  }
}

Block GetBlock(const std::uint8_t* at) {
  Block block;
  for (std::size_t w = 0; w < 4; ++w)
    block[w] = static_cast<std::uint16_t>(at[2 * w] << 8 | at[2 * w + 1]);
  return block;
}

Bytes RandomBytes(std::size_t size, std::mt19937& random) {
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// What the bulk path must give: Idea_Crypt on one block at a time.
Bytes CryptEachBlock(std::span<const std::uint8_t> in, const Schedule& schedule) {
  Bytes out(in.size());
  for (std::size_t at = 0; at + 8 <= in.size(); at += 8) {
    Block block = GetBlock(in.data() + at);
    Idea_Crypt(block, block, schedule);
    PutBlock(block, out.data() + at);
  }
  return out;
}

std::vector<IdeaBulkVariant> SupportedVariants() {
  std::vector<IdeaBulkVariant> supported;
  for (const IdeaBulkVariant& variant : Idea_BulkVariants())
    if (variant.supported()) supported.push_back(variant);
  return supported;
}

class IdeaBulkVariantTest : public testing::TestWithParam<IdeaBulkVariant> {
 protected:
  Bytes Crypt(const Bytes& in, const Schedule& schedule) const {
    Bytes out(in.size());
    GetParam().crypt(in.data(), out.data(), in.size() / 8, schedule.data());
    return out;
  }
};

TEST_P(IdeaBulkVariantTest, KnownVectorsInEveryLaneBothWays) {
  for (const idea_test::Vector& vector : idea_test::kVectors) {
    SCOPED_TRACE(vector.label);
    Bytes plain(8 * kBlocks);
    Bytes cipher(8 * kBlocks);
    for (std::size_t at = 0; at < plain.size(); at += 8) {
      PutBlock(vector.plain, plain.data() + at);
      PutBlock(vector.cipher, cipher.data() + at);
    }
    const Schedule encryption = Expanded(vector.user_key);
    EXPECT_EQ(Crypt(plain, encryption), cipher);
    EXPECT_EQ(Crypt(cipher, Inverted(encryption)), plain);
  }
}

// Every block count from 0 to 255, out of place with both buffers one byte off alignment, and
// in place; the bytes after the last block stay untouched.
TEST_P(IdeaBulkVariantTest, MatchesIdeaCryptOnEveryBlockCount) {
  std::mt19937 random(11);
  for (int key = 0; key < 2; ++key) {
    idea_test::UserKey user_key;
    for (auto& word : user_key) word = static_cast<std::uint16_t>(random());
    const Schedule encryption = Expanded(user_key);
    for (const Schedule& schedule : {encryption, Inverted(encryption)}) {
      const Bytes in_off = RandomBytes(1 + 8 * kBlocks, random);
      const Bytes expected = CryptEachBlock(std::span(in_off).subspan(1), schedule);
      for (std::size_t count = 0; count <= kBlocks; ++count) {
        Bytes out_off(in_off.size() + 8, 0xA5);
        GetParam().crypt(in_off.data() + 1, out_off.data() + 1, count, schedule.data());
        ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + 8 * count, out_off.begin() + 1))
            << "key " << key << ", " << count << " blocks";
        ASSERT_TRUE(std::all_of(out_off.begin() + 1 + 8 * count, out_off.end(),
                                [](std::uint8_t byte) { return byte == 0xA5; }))
            << "written past " << count << " blocks";
      }
      Bytes in_place = in_off;
      GetParam().crypt(in_place.data() + 1, in_place.data() + 1, kBlocks, schedule.data());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), in_place.begin() + 1));
    }
  }
}

// The multiplication is where vector code goes wrong: a factor 0 stands for 65536. Each case
// puts a chosen word into one of the 34 multiplications of a block, beside a chosen key word.

// One round of the cipher with the words that enter its multiplications, to build the cases;
// Idea_Crypt stays the judge of the result.
struct RoundWork {
  std::uint16_t x1_times_z1, x2_plus_z2, x3_plus_z3, x4_times_z4;
  std::uint16_t t1_factor, t1, t2_factor, t2;
  Block next;
};

RoundWork Round(const Block& x, const std::uint16_t* z) {
  RoundWork w;
  w.x1_times_z1 = Idea_Mul(x[0], z[0]);
  w.x2_plus_z2 = static_cast<std::uint16_t>(x[1] + z[1]);
  w.x3_plus_z3 = static_cast<std::uint16_t>(x[2] + z[2]);
  w.x4_times_z4 = Idea_Mul(x[3], z[3]);
  w.t1_factor = w.x1_times_z1 ^ w.x3_plus_z3;
  w.t1 = Idea_Mul(w.t1_factor, z[4]);
  w.t2_factor = static_cast<std::uint16_t>(w.t1 + (w.x2_plus_z2 ^ w.x4_times_z4));
  w.t2 = Idea_Mul(w.t2_factor, z[5]);
  const auto t1_plus_t2 = static_cast<std::uint16_t>(w.t1 + w.t2);
  w.next = {static_cast<std::uint16_t>(w.x1_times_z1 ^ w.t2),
            static_cast<std::uint16_t>(w.x3_plus_z3 ^ w.t2),
            static_cast<std::uint16_t>(w.x2_plus_z2 ^ t1_plus_t2),
            static_cast<std::uint16_t>(w.x4_times_z4 ^ t1_plus_t2)};
  return w;
}

// The words entering round `round` (round 8: the output transformation).
Block StateBefore(int round, const Block& block, const Schedule& schedule) {
  Block x = block;
  for (int r = 0; r < round; ++r) x = Round(x, &schedule[6 * r]).next;
  return x;
}

// The four multiplications of a round by their schedule word, and the two of the output.
enum class Site { kX1, kX4, kT1, kT2 };

std::uint16_t Factor(Site site, int round, const Block& block, const Schedule& schedule) {
  const Block x = StateBefore(round, block, schedule);
  if (site == Site::kX1) return x[0];
  if (site == Site::kX4) return x[3];
  const RoundWork w = Round(x, &schedule[6 * round]);
  return site == Site::kT1 ? w.t1_factor : w.t2_factor;
}

int KeyIndex(Site site, int round) {
  constexpr int kOffsets[] = {0, 3, 4, 5};
  return 6 * round + kOffsets[static_cast<int>(site)];
}

// Sets an additive key word of the round, or the T2 key word of the round before, so that
// factor enters the multiplication at site.
void Steer(Site site, int round, std::uint16_t factor, Block& block, Schedule& schedule) {
  std::uint16_t* z = &schedule[6 * round];
  if (site == Site::kT1 || site == Site::kT2) {
    const Block x = StateBefore(round, block, schedule);
    const RoundWork w = Round(x, z);
    if (site == Site::kT1)  // x3 + z3 == x1 ⊙ z1 ^ factor
      z[2] = static_cast<std::uint16_t>((w.x1_times_z1 ^ factor) - x[2]);
    else  // t1 + ((x2 + z2) ^ x4 ⊙ z4) == factor
      z[1] = static_cast<std::uint16_t>(((factor - w.t1) ^ w.x4_times_z4) - x[1]);
    return;
  }
  if (round == 0) {
    block[site == Site::kX1 ? 0 : 3] = factor;
    return;
  }
  // The word comes out of the round before as x1 ⊙ z1 ^ t2 or x4 ⊙ z4 ^ (t1 + t2); pick t2,
  // then the key word that makes it: t2 = t2_factor ⊙ z6.
  const RoundWork w = Round(StateBefore(round - 1, block, schedule), z - 6);
  const auto t2 = site == Site::kX1 ? static_cast<std::uint16_t>(w.x1_times_z1 ^ factor)
                                    : static_cast<std::uint16_t>((w.x4_times_z4 ^ factor) - w.t1);
  z[-1] = Idea_Mul(t2, Idea_MulInv(w.t2_factor));
}

TEST_P(IdeaBulkVariantTest, ZeroAndEdgeWordsInEveryMultiplication) {
  constexpr std::uint16_t kFactors[] = {0, 1, 0xFFFF};
  constexpr std::uint16_t kKeyWords[] = {0, 1, 0xFFFF, 0x1234};
  constexpr std::size_t kCaseBlocks = 33;  // a case block among random ones, lane by case
  std::mt19937 random(12);
  int case_number = 0;
  for (int round = 0; round <= 8; ++round) {
    for (Site site : {Site::kX1, Site::kX4, Site::kT1, Site::kT2}) {
      if (round == 8 && (site == Site::kT1 || site == Site::kT2)) continue;
      for (std::uint16_t factor : kFactors) {
        for (std::uint16_t key_word : kKeyWords) {
          const std::string label = "round " + std::to_string(round) + ", site " +
                                    std::to_string(static_cast<int>(site)) + ", factor " +
                                    std::to_string(factor) + ", key word " +
                                    std::to_string(key_word);
          Schedule schedule;
          for (auto& word : schedule) word = static_cast<std::uint16_t>(random());
          schedule[static_cast<std::size_t>(KeyIndex(site, round))] = key_word;
          Bytes in = RandomBytes(8 * kCaseBlocks, random);
          const std::size_t lane = static_cast<std::size_t>(case_number++) % kCaseBlocks;
          Block block = GetBlock(in.data() + 8 * lane);
          Steer(site, round, factor, block, schedule);
          ASSERT_EQ(Factor(site, round, block, schedule), factor) << label;
          PutBlock(block, in.data() + 8 * lane);
          ASSERT_EQ(Crypt(in, schedule), CryptEachBlock(in, schedule)) << label;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Supported, IdeaBulkVariantTest, testing::ValuesIn(SupportedVariants()),
                         [](const testing::TestParamInfo<IdeaBulkVariant>& info) {
                           return std::string(info.param.name);
                         });

// Run once as it is and once more with VEXLAN_PORTABLE_ENGINES=1 (see CMakeLists.txt).
TEST(IdeaBulkDispatch, UsesTheFastestSupportedVariantOrThePortableOneWhenForced) {
  const char* forced = std::getenv("VEXLAN_PORTABLE_ENGINES");
  if (forced != nullptr && std::string(forced) == "1")
    EXPECT_EQ(Idea_BulkVariantName(), "portable");
  else
    EXPECT_EQ(Idea_BulkVariantName(), SupportedVariants().front().name);
}

TEST(IdeaBulkDispatch, PublicEntryMatchesIdeaCryptOffAlignment) {
  std::mt19937 random(13);
  const Schedule schedule = Expanded(idea_test::kVectors[7].user_key);
  const Bytes in_off = RandomBytes(1 + 8 * kBlocks, random);
  Bytes out_off(in_off.size());
  Idea_CryptBlocks(std::span(in_off).subspan(1), std::span(out_off).subspan(1), schedule);
  const Bytes expected = CryptEachBlock(std::span(in_off).subspan(1), schedule);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out_off.begin() + 1));
}

}  // namespace
