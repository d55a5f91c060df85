// The DES engine's inner steps, held against the standard's tables and the intermediate values
// of its worked example (key 133457799BBCDFF1, plaintext 0123456789ABCDEF, as set out in
// J. Orlin Grabbe, "The DES Algorithm Illustrated").
#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <random>
#include <set>
#include <span>
#include <string>

#include "blocks.h"
#include "des/des.h"
#include "des/des_internal.h"
#include "des/des_tables.h"

namespace {

using des_test::Bytes8;
using des_test::hex;
using des_test::to_block;
using des_test::to_number;

// The subkey whose 6 bytes spell value most significant first.
des::Subkey to_subkey(std::uint64_t value) {
  // Filled from the last byte back, so 0x1B02EFFC7072 becomes 1B 02 EF FC 70 72. Bits above the
  // low 48 are dropped.
  des::Subkey subkey{};
  for (int i = 5; i >= 0; --i, value >>= 8) subkey[static_cast<std::size_t>(i)] = value & 0xFF;
  return subkey;
}

int ones(std::uint64_t value) {
  return static_cast<int>(std::bitset<64>(value).count());
}

// The top bit flips when the low seven bits hold an even number of ones: 0x41 has two and becomes
// 0xC1, while 0x01 and 0x7F have one and seven and stay. The incoming top bit has no say in this,
// so 0x80 goes back to 0x00.
TEST(DesOddparity, PublishedCases) {
  struct Case {
    std::uint8_t in;
    std::uint8_t out;
  };
  const Case cases[] = {{0x00, 0x80}, {0x80, 0x00}, {0x41, 0xC1}, {0xC1, 0x41},
                        {0x01, 0x01}, {0x7F, 0x7F}, {0xFF, 0xFF}};
  for (const Case& c : cases) {
    EXPECT_EQ(des::oddparity(c.in), c.out) << "oddparity(" << int{c.in} << ")";
  }
}

// The choice to flip depends on the low seven bits alone, and these do not change, so a second
// call makes the same choice and undoes the first.
TEST(DesOddparity, KeepsTheLowSevenBitsAndIsItsOwnInverse) {
  std::set<int> des_visible;  // what DES reads of a prepared byte: all but bit 0x01
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const auto in = static_cast<std::uint8_t>(b);
    const std::uint8_t out = des::oddparity(in);
    EXPECT_EQ(out & 0x7F, b & 0x7F);
    EXPECT_EQ(des::oddparity(out), in);
    // Below 0x80 the result has odd parity, from 0x80 on even parity.
    EXPECT_EQ(ones(out) % 2, b < 0x80 ? 1 : 0);
    // Characters that differ in bit 0x01 alone have opposite parity, so exactly one of them gets
    // its top bit flipped. 0x00 becomes 0x80 and 0x01 stays 0x01; without bit 0x01 these are 0x80
    // and 0x00, still distinct.
    if (b < 0x80) des_visible.insert(out & 0xFE);
  }
  EXPECT_EQ(des_visible.size(), 128u) << "two characters below 0x80 share a key byte";
}

// Each mask picks one input bit, read as a big-endian 64-bit number. Counting the ones per mask
// and collecting the masks by OR shows together that no bit is picked twice or left out.
TEST(DesTables, HaveTheLayoutTheEngineReliesOn) {
  const auto number = [](const des::Mask& mask) { return to_number(mask); };
  std::uint64_t ip_seen = 0;
  for (const auto& mask : des::IPtbl) {
    EXPECT_EQ(ones(number(mask)), 1);
    ip_seen |= number(mask);
  }
  EXPECT_EQ(ip_seen, ~std::uint64_t{0}) << "IP selects every bit once";

  std::uint64_t pc1_seen = 0;
  for (std::size_t i = 0; i < 64; ++i) {
    SCOPED_TRACE("PC1tbl entry " + std::to_string(i));
    // Entries 28 to 31 and 60 to 63 are empty masks. They leave the low four bits of each 32-bit
    // half clear, so C and D each fill the top 28 bits of four bytes.
    const bool gap = (i >= 28 && i < 32) || i >= 60;
    EXPECT_EQ(ones(number(des::PC1tbl[i])), gap ? 0 : 1);
    pc1_seen |= number(des::PC1tbl[i]);
  }
  EXPECT_EQ(pc1_seen, ~std::uint64_t{0x0101010101010101}) << "PC-1 reads all but the 0x01 bits";

  // The same two gaps as a mask over the CD image. A PC-2 entry pointing into them would read a
  // constant zero in place of a key bit.
  const std::uint64_t cd_gaps = 0x0000000F0000000F;
  for (std::size_t i = 0; i < des::PC2tbl.size(); ++i) {
    SCOPED_TRACE("PC2tbl entry " + std::to_string(i));
    EXPECT_EQ(ones(number(des::PC2tbl[i])), 1);
    EXPECT_EQ(number(des::PC2tbl[i]) & cd_gaps, 0u);
  }

  // Four rows to a box, so row 5 is S2 row 1. Sixteen distinct values of at most 15 make each row
  // a permutation of 0 to 15.
  for (std::size_t row = 0; row < 32; ++row) {
    SCOPED_TRACE(testing::Message() << "S" << row / 4 + 1 << " row " << row % 4);
    std::set<int> values(des::stbl.begin() + 16 * row, des::stbl.begin() + 16 * row + 16);
    EXPECT_EQ(values.size(), 16u);
    EXPECT_LE(*values.rbegin(), 15);
  }
}

TEST(DesPermute, InitialPermutationAndItsInverseOnTheWorkedExample) {
  const Bytes8 message = to_block(0x0123456789ABCDEF);
  Bytes8 ip;
  des::permute(ip, message, des::IPtbl, 64);
  EXPECT_EQ(hex(ip), "CC00CCFFF0AAF0AA");  // L0, R0

  // The halves are swapped after round 16, so R16 comes first here.
  const Bytes8 preoutput = to_block(0x0A4CD99543423234);  // R16, L16
  Bytes8 out;
  des::inverse_permute(out, preoutput, des::IPtbl, 64);
  EXPECT_EQ(hex(out), "85E813540F0AB405");
}

// Both outputs start uninitialised, so the round trip also needs each call to write all eight
// bytes.
TEST(DesPermute, InversePermuteUndoesPermuteWithIPtbl) {
  std::mt19937_64 random(11);
  for (int trial = 0; trial < 200; ++trial) {
    const Bytes8 in = to_block(random());
    Bytes8 forward;
    Bytes8 back;
    des::permute(forward, in, des::IPtbl, 64);
    des::inverse_permute(back, forward, des::IPtbl, 64);
    EXPECT_EQ(hex(back), hex(in));
  }
}

// The same output is used again without clearing it. The second call must therefore zero the bytes
// that the first one set to FF, not merely skip the positions from count on.
TEST(DesPermute, PositionsFromCountOnStayClear) {
  const Bytes8 all_ones = to_block(~std::uint64_t{0});
  Bytes8 out;
  des::permute(out, all_ones, des::Etbl, 48);
  EXPECT_EQ(hex(out), "FFFFFFFFFFFF0000");
  des::permute(out, all_ones, des::Ptbl, 32);
  EXPECT_EQ(hex(out), "FFFFFFFF00000000");
  des::permute(out, all_ones, des::IPtbl, 8);
  EXPECT_EQ(hex(out), "FF00000000000000");
}

TEST(DesPermute, PC1tblLoadsTheGappedCDImage) {
  Bytes8 cd;
  des::permute(cd, to_block(0x133457799BBCDFF1), des::PC1tbl, 64);
  EXPECT_EQ(hex(cd), "F0CCAAF0556678F0");  // C0 = F0CCAAF, D0 = 556678F
}

// The 28-bit value sits above a four-bit gap, as C and D do in the CD image. Counts 1 and 2 are
// the ones DES uses in its key schedule.
TEST(DesRotate, TurnsTheTop28BitsAndKeepsTheGapClear) {
  std::mt19937 random(3);
  for (int trial = 0; trial < 500; ++trial) {
    const std::uint32_t value = random() & 0x0FFFFFFF;
    for (std::uint16_t count : {std::uint16_t{1}, std::uint16_t{2}}) {
      SCOPED_TRACE("value " + std::to_string(value) + ", count " + std::to_string(count));
      const std::uint32_t word = value << 4;
      std::array<std::uint8_t, 4> half = {
          static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
          static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
      des::rotate(half, count);
      const std::uint32_t got = std::uint32_t{half[0]} << 24 | std::uint32_t{half[1]} << 16 |
                                std::uint32_t{half[2]} << 8 | half[3];
      // The bits pushed out at the top come back at the bottom of the 28 bits, not of the 32-bit
      // word: 0x8000001 turned by 1 gives 0x0000003.
      const std::uint32_t expected = ((value << count) | (value >> (28 - count))) & 0x0FFFFFFF;
      EXPECT_EQ(got, expected << 4);
    }
  }
}

TEST(DesSixbits, ExtractsEachGroupOfTheKeyedExpansion) {
  std::mt19937_64 random(5);
  for (int trial = 0; trial < 200; ++trial) {
    // The expansion is 48 bits long and fills the top six bytes; the last two are clear.
    const std::uint64_t expansion = random() & 0xFFFFFFFFFFFF0000;
    const Bytes8 image = to_block(expansion);
    for (std::int16_t i = 0; i < 8; ++i) {
      SCOPED_TRACE("image " + hex(expansion) + ", group " + std::to_string(i));
      // Group 0 is the top six bits, at shift 58. Group 7 is at shift 16, just above the clear
      // bytes.
      EXPECT_EQ(des::sixbits(image, i), (expansion >> (58 - 6 * i)) & 0x3F);
    }
  }
}

// The outer two bits of a group choose the row and the inner four the column. The first group of
// 0x61 is 011000, so row 0 and column 12 of S1 give 5.
TEST(DesFourbits, SboxOutputsOfTheWorkedExampleFirstRound) {
  const Bytes8 keyed_expansion = to_block(0x6117BA8665270000);  // E(R0) XOR K1
  const std::uint16_t expected[8] = {0x5, 0xC, 0x8, 0x2, 0xB, 0x5, 0x9, 0x7};
  for (std::int16_t i = 0; i < 8; ++i) {
    EXPECT_EQ(des::fourbits(keyed_expansion, i), expected[i]) << "S" << i + 1;
  }
}

// The rounds are chained: R1 is L0 XOR f(R0, K1), that is CC00CCFF XOR 234AA9BB = EF4A6544, the
// input of the second case.
TEST(DesF, RoundsOneAndTwoOfTheWorkedExample) {
  struct Case {
    const char* label;
    std::uint32_t R;
    std::uint64_t K;
    std::uint32_t f;
  };
  const Case cases[] = {
      {"round 1: R0, K1", 0xF0AAF0AA, 0x1B02EFFC7072, 0x234AA9BB},
      {"round 2: R1, K2", 0xEF4A6544, 0x79AED9DBC9E5, 0x3CAB87A3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(des::f(c.R, to_subkey(c.K)), c.f) << c.label;
  }
}

// initkey returns nothing to compare; its result is read from the process-wide KStbl.
TEST(DesKeySchedule, KStblHoldsThePublishedSubkeysOfTheWorkedExample) {
  des::initkey(to_block(0x133457799BBCDFF1));
  EXPECT_EQ(hex(des::KStbl),
            "1B02EFFC7072 79AED9DBC9E5 55FC8A42CF99 72ADD6DB351D 7CEC07EB53A8 63A53E507B2F "
            "EC84B7F618BC F78A3AC13BFB E0DBEBEDE781 B1F347BA464F 215FD3DED386 7571F59467E9 "
            "97C5D1FABA41 5F43B7F2E73A BF918D3D3F0A CB3D8B0E17F5");
}

// KS keeps the CD image between calls, so the steps must run in order from 0, with no other key
// set up in between. Passing a different key from step 1 on would show up in the subkeys if a
// later step read it.
TEST(DesKeySchedule, KSStepsContinueFromTheImageTheStepBeforeLeft) {
  // Step 0 loads the image from the key; later steps ignore the key they are given.
  const Bytes8 key = to_block(0x133457799BBCDFF1);
  const Bytes8 other = to_block(0xFEDCBA9876543210);
  std::array<des::Subkey, 16> schedule{};
  des::KS(schedule[0], 0, key);
  for (std::int16_t n = 1; n < 16; ++n) des::KS(schedule[static_cast<std::size_t>(n)], n, other);
  // Run only after the steps above, which work on a shared image; their subkeys are already in the
  // local schedule.
  des::initkey(key);
  EXPECT_EQ(hex(schedule), hex(des::KStbl));
}

}  // namespace
