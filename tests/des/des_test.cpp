// The DES engine's public behaviour: published vectors, key preparation, the one schedule.
#include "des/des.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>

#include "blocks.h"
#include "des/des_internal.h"
#include "known_answers.h"

namespace {

using des_test::Bytes8;
using des_test::hex;
using des_test::to_block;

// encrypt takes no key: it uses the schedule that the last initkey left, so each row must set its
// own key first. The block is enciphered in place.
TEST(DesKnownAnswers, EncryptReproducesThePublishedCiphertexts) {
  for (const auto& table : des_test::kKnownAnswerTables) {
    for (std::size_t row = 0; row < table.rows.size(); ++row) {
      const auto& vector = table.rows[row];
      SCOPED_TRACE(des_test::row_label(table, row));
      des::initkey(to_block(vector.key));
      Bytes8 block = to_block(vector.plaintext);
      des::encrypt(block);
      EXPECT_EQ(hex(block), hex(vector.ciphertext));
    }
  }
}

// Starts from the published ciphertext, not from encrypt's output, so an error that encrypt and
// decrypt share cannot cancel out.
TEST(DesKnownAnswers, DecryptReproducesThePublishedPlaintexts) {
  for (const auto& table : des_test::kKnownAnswerTables) {
    for (std::size_t row = 0; row < table.rows.size(); ++row) {
      const auto& vector = table.rows[row];
      SCOPED_TRACE(des_test::row_label(table, row));
      des::initkey(to_block(vector.key));
      Bytes8 block = to_block(vector.ciphertext);
      des::decrypt(block);
      EXPECT_EQ(hex(block), hex(vector.plaintext));
    }
  }
}

// The variable plaintext key is weak, so enciphering the published ciphertexts gives the
// plaintexts back (the standard's inverse permutation test on the same table).
TEST(DesKnownAnswers, WeakKeyEnciphersTheCiphertextsBackToThePlaintexts) {
  // This key has only the 0x01 bits set, which PC-1 does not read, so C and D are zero and stay
  // zero however they are rotated. All sixteen subkeys are then equal, and as decrypting differs
  // from encrypting only in their order, the two are the same operation.
  des::initkey(to_block(0x0101010101010101));
  for (std::size_t row = 0; row < std::size(des_test::kVariablePlaintext); ++row) {
    const auto& vector = des_test::kVariablePlaintext[row];
    SCOPED_TRACE("variable plaintext row " + std::to_string(row + 1));
    Bytes8 block = to_block(vector.ciphertext);
    des::encrypt(block);
    EXPECT_EQ(hex(block), hex(vector.plaintext));
  }
}

TEST(DesBlocks, DecryptUndoesEncryptForRandomKeysAndBlocks) {
  // The fixed seed gives the same keys and blocks on every run, and the trace prints the pair that
  // failed.
  std::mt19937_64 random(20240611);
  for (int trial = 0; trial < 2000; ++trial) {
    const std::uint64_t key = random();
    const std::uint64_t plain = random();
    SCOPED_TRACE("key " + hex(key) + ", block " + hex(plain));
    des::initkey(to_block(key));
    Bytes8 block = to_block(plain);
    des::encrypt(block);
    // Without this check, an encrypt and decrypt that both left the block alone would pass the
    // round trip.
    EXPECT_NE(hex(block), hex(plain));
    des::decrypt(block);
    EXPECT_EQ(hex(block), hex(plain));
  }
}

// The block sits in bytes 8 to 15 of 24, with eight guard bytes on either side. Three guard values
// are tried because a stray write of a value equal to one guard would go unnoticed with that guard
// alone.
TEST(DesBlocks, EncryptAndDecryptChangeExactlyTheEightBlockBytes) {
  const auto& vector = des_test::kFipsExample[0];
  des::initkey(to_block(vector.key));
  for (const std::uint8_t guard : {std::uint8_t{0x00}, std::uint8_t{0xA5}, std::uint8_t{0xFF}}) {
    SCOPED_TRACE("guard byte " + std::to_string(guard));
    std::array<std::uint8_t, 24> buffer;
    buffer.fill(guard);
    const Bytes8 plain = to_block(vector.plaintext);
    std::copy(plain.begin(), plain.end(), buffer.begin() + 8);
    const auto block = std::span(buffer).subspan<8, 8>();
    // block is a view into buffer, so the lambda sees the bytes as the latest call left them, and
    // one check serves both directions.
    const auto expect_block_and_guards = [&](std::uint64_t expected, const char* after) {
      Bytes8 middle;
      std::copy(block.begin(), block.end(), middle.begin());
      EXPECT_EQ(hex(middle), hex(expected)) << "after " << after;
      for (std::size_t i = 0; i < buffer.size(); ++i) {
        if (i < 8 || i >= 16) {
          EXPECT_EQ(buffer[i], guard) << "byte " << i << " after " << after;
        }
      }
    };

    des::encrypt(block);
    expect_block_and_guards(vector.ciphertext, "encrypt");
    des::decrypt(block);
    expect_block_and_guards(vector.plaintext, "decrypt");
  }
}

// In the last case 0x80 becomes 0x00, since its low seven bits hold no ones, and 0xFF stays
// because they hold seven. In the first two cases the ninth byte is 0 and would turn into 0x80 if
// setparity went past the eighth.
TEST(DesKeyPreparation, SetparitySetsTheTopBitOfBytesZeroToSevenOnly) {
  struct Case {
    const char* label;
    std::array<std::uint8_t, 9> buffer;
    Bytes8 prepared;
  };
  // 'a' and 'b' have three ones in their low seven bits, 'c' four; padding zeros become 0x80.
  const Case cases[] = {
      {"empty password", {0, 0, 0, 0, 0, 0, 0, 0, 0}, to_block(0x8080808080808080)},
      {"abc", {'a', 'b', 'c', 0, 0, 0, 0, 0, 0}, to_block(0x6162E38080808080)},
      {"eight characters, ninth byte set",
       {'a', 'b', 'c', 'a', 'b', 'c', 0x80, 0xFF, 0xA5},
       to_block(0x6162E36162E300FF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::array<std::uint8_t, 9> buffer = c.buffer;
    des::setparity(std::span(buffer).first<8>());
    Bytes8 key;
    std::copy_n(buffer.begin(), 8, key.begin());
    EXPECT_EQ(hex(key), hex(c.prepared));
    EXPECT_EQ(buffer[8], c.buffer[8]);

    des::setparity(std::span(buffer).first<8>());
    EXPECT_EQ(buffer, c.buffer) << "setparity twice restores the buffer";
  }
}

// The schedule that initkey builds from key, K1 to K16 in hexadecimal.
std::string schedule_of(const Bytes8& key) {
  // Leaves key as the current one, so an encrypt that follows uses it. The returned text is a copy
  // that later initkey calls do not change.
  des::initkey(key);
  return des_test::hex(des::KStbl);
}

// XOR with 0x81 flips the top bit and bit 0x01, and so the parity of the low seven bits. setparity
// then flips the top bit of exactly one of the two, which makes their top bits equal. 'S' is 0x53
// and becomes 0xD3; its partner 0xD2 stays. They now differ in bit 0x01 alone, which the key
// schedule ignores.
TEST(DesKeyPreparation, CharacterAndItsXor81GiveTheSameSubkeysAndCiphertext) {
  const std::array<std::uint8_t, 8> password = {'S', 'e', 'c', 'r', '3', 't', '!', '~'};
  for (std::size_t position = 0; position < 8; ++position) {
    for (int x = 0; x < 256; ++x) {
      SCOPED_TRACE("position " + std::to_string(position) + ", character " + std::to_string(x));
      Bytes8 first = password;
      Bytes8 second = password;
      first[position] = static_cast<std::uint8_t>(x);
      second[position] = static_cast<std::uint8_t>(x ^ 0x81);
      des::setparity(first);
      des::setparity(second);

      // first_block must be enciphered before schedule_of(second) replaces the process-wide
      // schedule; otherwise both blocks would be enciphered under the second key.
      const auto first_schedule = schedule_of(first);
      Bytes8 first_block = to_block(0x0123456789ABCDEF);
      des::encrypt(first_block);
      ASSERT_EQ(schedule_of(second), first_schedule);
      Bytes8 second_block = to_block(0x0123456789ABCDEF);
      des::encrypt(second_block);
      ASSERT_EQ(hex(second_block), hex(first_block));
    }
  }
}

// Flips each of the 64 key bits in turn. Bit 0 of a byte must leave all sixteen subkeys as they
// were; any of the other 56 must change at least one.
TEST(DesKeySchedule, OnlyBit0x01OfAKeyByteIsIgnored) {
  std::mt19937_64 random(7);
  for (int trial = 0; trial < 4; ++trial) {
    const Bytes8 key = to_block(random());
    const auto reference = schedule_of(key);
    for (std::size_t byte = 0; byte < 8; ++byte) {
      for (int bit = 0; bit < 8; ++bit) {
        SCOPED_TRACE("key " + hex(key) + ", byte " + std::to_string(byte) + ", bit " +
                     std::to_string(bit));
        Bytes8 flipped = key;
        flipped[byte] ^= static_cast<std::uint8_t>(1u << bit);
        if (bit == 0) {
          EXPECT_EQ(schedule_of(flipped), reference);
        } else {
          EXPECT_NE(schedule_of(flipped), reference);
        }
      }
    }
  }
}

// The schedule and the CD image outlive each initkey, so something left from an earlier key could
// leak into the next. The keys are therefore repeated straight away and after other keys.
TEST(DesKeySchedule, EveryInitkeyStartsAfreshFromItsOwnKey) {
  const Bytes8 key_a = to_block(0x133457799BBCDFF1);
  const Bytes8 key_b = to_block(0x0E329232EA6D0D73);
  const Bytes8 key_c = to_block(0xFEDCBA9876543210);

  const auto a = schedule_of(key_a);
  EXPECT_EQ(schedule_of(key_a), a) << "the same key again";

  const auto b_after_a = schedule_of(key_b);
  // Called only to overwrite the shared schedule; the text it returns is not needed.
  schedule_of(key_c);
  EXPECT_EQ(schedule_of(key_b), b_after_a) << "key b after key c";
  // Rules out an initkey that ignores its key, which would pass all the equality checks here.
  EXPECT_NE(b_after_a, a);
  EXPECT_EQ(schedule_of(key_a), a) << "key a after b and c";
}

}  // namespace
