// The bulk DES engines against the reference encrypt and decrypt: every variant that this CPU
// runs, the S-box circuits they are built of, and the choice among them.
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blocks.h"
#include "des/des.h"
#include "des/des_bulk.h"
#include "des/des_bulk_variants.h"
#include "des/des_internal.h"
#include "des/des_sbox_circuits.h"
#include "des/des_tables.h"
#include "known_answers.h"

namespace {

using des_test::Bytes8;
using des_test::hex;
using des_test::to_block;
using Bytes = std::vector<std::uint8_t>;

// A run's key made from a prepared key.
des::BulkKey BulkKeyOf(std::uint64_t prepared_key) {
  des::BulkKey key;
  des::MakeBulkKey(to_block(prepared_key), key);
  return key;
}

TEST(DesSboxCircuits, EveryBoxGivesTheStandardTableOnAllSixtyFourInputs) {
  // Bit x of input word j is input bit j + 1 (a1 the most significant) of the 6-bit input x,
  // so one call of a circuit runs all 64 inputs.
  std::array<std::uint64_t, 6> a{};
  for (unsigned x = 0; x < 64; ++x) {
    for (unsigned j = 0; j < 6; ++j) a[j] |= std::uint64_t{(x >> (5 - j)) & 1} << x;
  }
  using Circuit =
      void (*)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
               std::uint64_t, std::uint64_t&, std::uint64_t&, std::uint64_t&, std::uint64_t&);
  using namespace des::sbox_circuits;
  const Circuit circuits[8] = {S1<std::uint64_t>, S2<std::uint64_t>, S3<std::uint64_t>,
                               S4<std::uint64_t>, S5<std::uint64_t>, S6<std::uint64_t>,
                               S7<std::uint64_t>, S8<std::uint64_t>};
  // The outputs start from arbitrary words: a circuit XORs into them.
  const std::array<std::uint64_t, 4> start = {0x0123456789ABCDEF, 0xFEDCBA9876543210,
                                              0xA5A5A5A55A5A5A5A, 0x0F1E2D3C4B5A6978};
  for (std::size_t box = 0; box < 8; ++box) {
    std::array<std::uint64_t, 4> o = start;
    circuits[box](a[0], a[1], a[2], a[3], a[4], a[5], o[0], o[1], o[2], o[3]);
    std::array<unsigned, 64> from_circuit{};
    std::array<unsigned, 64> from_table{};
    for (unsigned x = 0; x < 64; ++x) {
      for (std::size_t j = 0; j < 4; ++j) {
        from_circuit[x] |= static_cast<unsigned>(((o[j] ^ start[j]) >> x) & 1) << (3 - j);
      }
      const unsigned row = ((x >> 4) & 2) | (x & 1);
      const unsigned column = (x >> 1) & 15;
      from_table[x] = des::stbl[box * 64 + row * 16 + column];
    }
    EXPECT_EQ(from_circuit, from_table) << "S" << box + 1;
  }
}

// The parameter is the variant's place in des::BulkVariants().
class DesBulkVariant : public testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    if (!variant().supported()) GTEST_SKIP() << variant().name << " does not run on this CPU";
  }
  static const des::BulkVariant& variant() { return des::BulkVariants()[GetParam()]; }
};

TEST_P(DesBulkVariant, ReproducesThePublishedKnownAnswers) {
  for (const auto& table : des_test::kKnownAnswerTables) {
    for (std::size_t row = 0; row < table.rows.size(); ++row) {
      const auto& vector = table.rows[row];
      SCOPED_TRACE(des_test::row_label(table, row));
      const des::BulkKey key = BulkKeyOf(vector.key);
      Bytes8 block = to_block(vector.plaintext);
      variant().encrypt(key, block, block);
      EXPECT_EQ(hex(block), hex(vector.ciphertext));
      variant().decrypt(key, block, block);
      EXPECT_EQ(hex(block), hex(vector.plaintext));
    }
  }
}

// 255 blocks make one partial batch of every engine; 383 a whole batch and a part of those
// of 256 blocks or fewer; 513 whole ones and a part; 1791 pairs of batches side by side, then
// a whole one and a part, on every engine that runs two at once.
constexpr std::size_t kShortRun = 255;
constexpr std::size_t kPairShortRun = 383;
constexpr std::size_t kLongRun = 513;
constexpr std::size_t kPairsRun = 1791;

Bytes RandomBytes(std::mt19937_64& random, std::size_t size) {
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// in enciphered by the reference, one block per call.
Bytes BlockByBlock(Bytes in) {
  for (std::size_t at = 0; at < in.size(); at += 8)
    des::encrypt(std::span(in).subspan(at).first<8>());
  return in;
}

// One bulk call over in, with its input and output laid out as the label says.
Bytes BulkCall(des::BulkCrypt crypt, const des::BulkKey& key, const Bytes& in,
               std::string_view layout) {
  if (layout == "in place") {
    Bytes buffer = in;
    crypt(key, buffer, buffer);
    return buffer;
  }
  if (layout == "one byte off alignment") {
    Bytes input(in.size() + 1), output(in.size() + 1);
    std::copy(in.begin(), in.end(), input.begin() + 1);
    crypt(key, std::span(input).subspan(1), std::span(output).subspan(1));
    return Bytes(output.begin() + 1, output.end());
  }
  Bytes output(in.size());
  crypt(key, in, output);
  return output;
}

TEST_P(DesBulkVariant, MatchesTheReferenceBlockByBlockOnEveryLayout) {
  std::mt19937_64 random(20240612);
  {
    const std::uint64_t key_value = random();
    SCOPED_TRACE("key " + hex(key_value));
    des::initkey(to_block(key_value));
    const Bytes plain = RandomBytes(random, 8 * kPairsRun);
    const Bytes enciphered = BlockByBlock(plain);
    const des::BulkKey key = BulkKeyOf(key_value);
    // The run keeps its own subkeys: another key in the process-wide schedule changes nothing.
    des::initkey(to_block(random()));

    struct Run {
      std::size_t blocks;
      const char* layout;
    };
    const Run runs[] = {{0, "separate buffers"},
                        {kShortRun, "separate buffers"},
                        {kShortRun, "one byte off alignment"},
                        {kShortRun, "in place"},
                        {kPairShortRun, "separate buffers"},
                        {kLongRun, "separate buffers"},
                        {kPairsRun, "separate buffers"}};
    for (const Run& run : runs) {
      SCOPED_TRACE(std::to_string(run.blocks) + " blocks, " + run.layout);
      const auto prefix = [&](const Bytes& bytes) {
        return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(8 * run.blocks));
      };
      EXPECT_EQ(BulkCall(variant().encrypt, key, prefix(plain), run.layout), prefix(enciphered));
      // The reference decrypt undoes the reference encrypt, so this checks decrypting too.
      EXPECT_EQ(BulkCall(variant().decrypt, key, prefix(enciphered), run.layout), prefix(plain));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, DesBulkVariant,
                         testing::Range(std::size_t{0}, des::BulkVariants().size()),
                         [](const auto& info) {
                           std::string name(des::BulkVariants()[info.param].name);
                           for (char& c : name) c = (c == '-') ? '_' : c;
                           return name;
                         });

TEST(DesBulk, ChoosesTheFastestSupportedVariantOrThePortableOneWhenForced) {
  const char* forced = std::getenv("VEXLAN_PORTABLE_ENGINES");
  if (forced != nullptr && std::string_view(forced) == "1") {
    EXPECT_EQ(des::BulkVariantName(), "bitslice-portable");
    // The second run of this program under the switch looks for this line.
    std::cout << "portable switch: " << des::BulkVariantName() << "\n";
    return;
  }
  for (const des::BulkVariant& variant : des::BulkVariants()) {
    if (variant.supported()) {
      EXPECT_EQ(des::BulkVariantName(), variant.name);
      break;
    }
  }
}

TEST(DesBulk, DecryptBlocksUndoesEncryptBlocksInPlace) {
  std::mt19937_64 random(20240613);
  const std::uint64_t key_value = random();
  des::initkey(to_block(key_value));
  const des::BulkKey key = BulkKeyOf(key_value);
  const Bytes plain = RandomBytes(random, 8 * 5000);
  Bytes buffer = plain;
  des::EncryptBlocks(key, buffer, buffer);
  Bytes8 first;
  std::copy_n(plain.begin(), 8, first.begin());
  des::encrypt(first);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), Bytes(first.begin(), first.end()));
  des::DecryptBlocks(key, buffer, buffer);
  EXPECT_EQ(buffer, plain);
}

// The workers run on 32 KiB stacks; every variant must fit in one beside its caller, even with
// the run's key on the same stack.
TEST(DesBulk, EveryVariantRunsOnAWorkersSmallStack) {
  std::mt19937_64 random(20240614);
  struct Run {
    std::uint64_t key;
    Bytes plain;
    std::vector<Bytes> enciphered;
  } run;
  run.key = random();
  des::initkey(to_block(run.key));
  run.plain = RandomBytes(random, 8 * kPairsRun);
  const auto entry = [](void* argument) -> void* {
    auto& run = *static_cast<Run*>(argument);
    des::BulkKey key;
    des::MakeBulkKey(to_block(run.key), key);
    for (const des::BulkVariant& variant : des::BulkVariants()) {
      Bytes out(run.plain.size());
      if (variant.supported()) variant.encrypt(key, run.plain, out);
      run.enciphered.push_back(std::move(out));
    }
    return nullptr;
  };
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 32768), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, entry, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);

  const Bytes expected = BlockByBlock(run.plain);
  for (std::size_t i = 0; i < des::BulkVariants().size(); ++i) {
    if (des::BulkVariants()[i].supported()) {
      EXPECT_EQ(run.enciphered[i], expected) << des::BulkVariants()[i].name;
    }
  }
}

// A run's key is initkey's schedule, made without the process-wide one: the schedule and the
// image that initkey keeps stay as the last initkey left them.
TEST(DesBulk, MakeBulkKeyBuildsInitkeysScheduleAndLeavesTheProcessWideOneAlone) {
  std::mt19937_64 random(20240615);
  std::vector<std::uint64_t> keys;
  for (const auto& table : des_test::kKnownAnswerTables)
    for (const auto& row : table.rows) keys.push_back(row.key);
  for (int i = 0; i < 64; ++i) keys.push_back(random());
  const auto process_wide = [] {
    std::vector<Bytes> regions;
    for (std::span<const std::uint8_t> region : des::keymemory())
      regions.emplace_back(region.begin(), region.end());
    return regions;
  };
  for (const std::uint64_t key_value : keys) {
    SCOPED_TRACE("key " + hex(key_value));
    des::initkey(to_block(random()));
    const std::vector<Bytes> before = process_wide();
    const des::BulkKey key = BulkKeyOf(key_value);
    EXPECT_EQ(process_wide(), before);
    des::initkey(to_block(key_value));
    EXPECT_TRUE(key.subkeys() == des::KStbl);
  }
}

}  // namespace
