// The DES container: layout, key making, the block loops' end rule, the header check and the
// recognition rule, on containers that the program writes and reads as its runs do.
#include "filecrypt/des_container.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "des/des.h"
#include "filecrypt/des_file.h"
#include "platform/files.h"
#include "support/des_request.h"
#include "support/files.h"
#include "support/reference_container.h"

namespace filecrypt {
namespace {

using testing_support::Bytes;
using testing_support::BytesOf;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Longer than eight characters, so only "correct " takes part in the key.
constexpr char kPassword[] = "correct horse";

// input through procedure (DesEncodeFile or DesDecodeFile) into a file of its own, cut at the
// length the procedure gives; the block loop's passes, the last one reported, into passes.
template <class Procedure>
Bytes ThroughFiles(const Bytes& input, std::uint64_t* passes, Procedure procedure) {
  TempDir dir;
  WriteFile(dir / "in", input);
  platform::FileDescriptor in(::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC));
  platform::FileDescriptor out(
      ::open((dir / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const DesFiles files{in.get(), input.size(), dir / "in", out.get(), dir / "out"};
  const DesFileOutcome outcome = procedure(files, [passes](std::uint64_t done) {
    if (passes != nullptr) *passes = done;
  });
  EXPECT_TRUE(outcome.blocks.ok());
  EXPECT_EQ(::ftruncate(out.get(), static_cast<off_t>(outcome.output_length)), 0);
  return ReadFile(dir / "out");
}

// The container of plain that a run writes under password.
Bytes Encode(const Bytes& plain, std::string_view password = kPassword,
             std::uint64_t* passes = nullptr) {
  des::BulkKey key;
  DesMakeKey(password, key);
  return ThroughFiles(plain, passes, [&](const DesFiles& files, const DesPassProgress& progress) {
    DesHeader header;
    header.length = static_cast<std::uint32_t>(plain.size());
    return DesEncodeFile(testing_support::DefaultServices().ForRuns(), files, key, header,
                         progress);
  });
}

// plain stays empty when the header is refused, which looks just like a decoded empty file. Check
// accepted first.
struct Decoded {
  bool accepted = false;
  Bytes plain;
};

// What a run reads of container under password: whether its header opens, and its plain bytes.
Decoded Decode(const Bytes& container, std::string_view password = kPassword,
               std::uint64_t* passes = nullptr) {
  des::BulkKey key;
  DesMakeKey(password, key);
  DesHeader header;
  Decoded result;
  result.accepted = DesReadHeader(container, header, key);
  if (!result.accepted) return result;
  result.plain =
      ThroughFiles(container, passes, [&](const DesFiles& files, const DesPassProgress& progress) {
        return DesDecodeFile(testing_support::DefaultServices().ForRuns(), files, key,
                             header.length, progress);
      });
  return result;
}

TEST(DesContainer, SizesAndRoundTrips) {
  // A container is 20 header bytes plus the plain size rounded up to whole blocks of 8. For 9
  // bytes that is 20 + 16 = 36, and for 4099 bytes 513 blocks, 20 + 4104 = 4124.
  const struct {
    std::size_t plain_size;
    std::size_t container_size;
  } cases[] = {{0, 20}, {1, 28}, {8, 28}, {9, 36}, {16, 36}, {1000, 1020}, {4099, 4124}};
  for (const auto& c : cases) {
    SCOPED_TRACE("plain size " + std::to_string(c.plain_size));
    const Bytes plain = RandomBytes(c.plain_size, static_cast<std::uint32_t>(c.plain_size));
    const Bytes container = Encode(plain);
    EXPECT_EQ(container.size(), c.container_size);
    const Decoded decoded = Decode(container);
    ASSERT_TRUE(decoded.accepted);
    EXPECT_EQ(decoded.plain, plain);
  }
}

// Pins the layout byte by byte: four magic bytes, a zero, the check block in bytes 5 to 12, three
// zeros, then the length in bytes 16 to 19, low byte first. 1000 is 0x3E8, hence E8 03 00 00.
TEST(DesContainer, HeaderLayoutOfAThousandByteFile) {
  const Bytes container = Encode(Bytes(1000, 'x'));
  // The iterator ranges below would run past the end of a shorter container, so the test stops
  // here instead.
  ASSERT_GE(container.size(), 20u);
  EXPECT_THAT(Bytes(container.begin(), container.begin() + 4),
              testing::ElementsAre(0x44, 0x45, 0x53, 0x20));
  EXPECT_EQ(container[4], 0);
  EXPECT_EQ(container[13], 0);
  EXPECT_EQ(container[14], 0);
  EXPECT_EQ(container[15], 0);
  EXPECT_THAT(Bytes(container.begin() + 16, container.begin() + 20),
              testing::ElementsAre(0xE8, 0x03, 0x00, 0x00));
  // The check block is the check phrase enciphered, never the phrase itself.
  EXPECT_NE(Bytes(container.begin() + 5, container.begin() + 13),
            Bytes(kCheckPhrase.begin(), kCheckPhrase.begin() + 8));
}

TEST(DesContainer, ZeroBytesAtTheEndOfTheLastBlockAreKept) {
  // 13 bytes fill one block and 5 bytes of a second. The three zeros are data, so the decoder must
  // cut at the recorded length and may not strip trailing zeros.
  const Bytes plain = {'t', 'h', 'i', 'r', 't', 'e', 'e', 'n', 'b', 'y', 0, 0, 0};
  const Decoded decoded = Decode(Encode(plain));
  ASSERT_TRUE(decoded.accepted);
  EXPECT_EQ(decoded.plain, plain);
}

TEST(DesContainer, OnlyTheFirstEightPasswordCharactersCount) {
  const Bytes plain = RandomBytes(100, 7);
  const Bytes container = Encode(plain, "abcdefgh");
  EXPECT_EQ(Encode(plain, "abcdefghX"), container);
  EXPECT_EQ(Encode(plain, "abcdefgh" + std::string(42, 'z')), container);
  // This password differs in its eighth character, the last one that counts.
  EXPECT_NE(Encode(plain, "abcdefgX"), container);
  EXPECT_TRUE(Decode(container, "abcdefgh-anything").accepted);
}

TEST(DesContainer, EqualPlainBlocksGiveEqualCipherBlocks) {
  // Two identical blocks of 8. Each block is enciphered on its own, with no chaining and no
  // position mixed in, so the cipher blocks must match too.
  Bytes plain = BytesOf("samehalfsamehalf");
  const Bytes container = Encode(plain);
  ASSERT_EQ(container.size(), 36u);
  EXPECT_EQ(Bytes(container.begin() + 20, container.begin() + 28),
            Bytes(container.begin() + 28, container.begin() + 36));
}

TEST(DesContainer, HeaderIsRejectedUnderAnotherKey) {
  const Bytes container = Encode(BytesOf("secret text"), "pass1word");
  EXPECT_FALSE(Decode(container, "pass2word").accepted);
  // x and x XOR 0x81 make the same key byte, so this one is not another key.
  std::string equivalent = "pass1word";
  // 'p' is 0x70, so the first byte becomes 0xF1.
  equivalent[0] = static_cast<char>(equivalent[0] ^ 0x81);
  EXPECT_TRUE(Decode(container, equivalent).accepted);
}

TEST(DesContainer, HeaderOfFewerThanTwentyBytesIsRejected) {
  // An empty file's container is the bare header of exactly 20 bytes, so it also shows that the
  // full length is accepted. A cut at 13 keeps the whole check block but loses the length field.
  const Bytes container = Encode(Bytes{});
  for (std::size_t size : {0u, 1u, 13u, 19u}) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(Decode(Bytes(container.begin(), container.begin() + size)).accepted);
  }
  EXPECT_TRUE(Decode(container).accepted);
}

TEST(DesContainer, DecodingEndsAtTheRecordedLength) {
  // 40 bytes make five full blocks, so every plain byte of the container is known and no padding
  // gets in the way.
  const Bytes plain = RandomBytes(40, 3);
  Bytes container = Encode(plain);
  const auto with_length = [&](std::uint32_t length) {
    Bytes changed = container;
    // Overwrites the length field at bytes 16 to 19, low byte first, and leaves the check block
    // alone, so the header still passes.
    for (int i = 0; i < 4; ++i) changed[16 + i] = (length >> (8 * i)) & 0xFF;
    return Decode(changed).plain;
  };
  EXPECT_EQ(with_length(0), Bytes{});
  // 13 ends inside the second block: the first is written whole and the second only up to its
  // fifth byte.
  EXPECT_EQ(with_length(13), Bytes(plain.begin(), plain.begin() + 13));
  // More recorded than present: every block is written whole.
  EXPECT_EQ(with_length(1000), plain);
  // Cut short: the blocks that are present, without an error.
  container.resize(20 + 16 + 3);
  // The header still records 40, but only two whole blocks and 3 bytes of a third are left. The
  // partial block also yields 8 bytes, 24 in all. Its content cannot match the plain text, so only
  // the first 16 bytes are compared.
  const Decoded cut = Decode(container);
  ASSERT_TRUE(cut.accepted);
  ASSERT_EQ(cut.plain.size(), 24u);
  EXPECT_EQ(Bytes(cut.plain.begin(), cut.plain.begin() + 16),
            Bytes(plain.begin(), plain.begin() + 16));
}

// The block loop reads until a read finds the end: one pass per block, and for data that end
// on a block boundary one more, empty pass. The share done shown every 200 passes rests on them.
TEST(DesContainer, TheBlockLoopsPassesIncludeTheEmptyLastOne) {
  const struct {
    std::size_t plain_size;
    std::uint64_t encoding_passes, decoding_passes;
  } cases[] = {{16000, 2001, 2001}, {1591, 199, 200}, {0, 1, 1}, {8, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE("plain size " + std::to_string(c.plain_size));
    std::uint64_t encoding = 0, decoding = 0;
    const Bytes container = Encode(Bytes(c.plain_size, 1), kPassword, &encoding);
    EXPECT_EQ(encoding, c.encoding_passes);
    ASSERT_TRUE(Decode(container, kPassword, &decoding).accepted);
    EXPECT_EQ(decoding, c.decoding_passes);
  }
}

// A run's own key is the reference engine's under another roof: the same header from the same
// password, the same verdict on every header, and the process-wide schedule left as it was.
TEST(DesContainer, ARunsKeyCompletesAndChecksHeadersAsTheReferenceEngineDoes) {
  const std::string passwords[] = {kPassword, "12345678X", "12345678" + std::string(42, 'y'),
                                   "Pa\xDFw\x01rd!9", "short"};
  const Bytes other = Encode(BytesOf("made under another key"), "another one");
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    const Bytes by_reference = testing_support::ReferenceEncode(Bytes(1000, 7), password);
    const auto process_wide = des::keymemory();
    const std::vector<Bytes> schedule_before = {
        Bytes(process_wide[0].begin(), process_wide[0].end()),
        Bytes(process_wide[1].begin(), process_wide[1].end())};
    des::BulkKey key;
    DesMakeKey(password, key);
    DesHeader by_run;
    by_run.length = 1000;
    DesCompleteHeader(by_run, key);
    const auto stored = SerializeDesHeader(by_run);
    EXPECT_EQ(Bytes(stored.begin(), stored.end()),
              Bytes(by_reference.begin(), by_reference.begin() + 20));
    DesHeader read;
    EXPECT_TRUE(DesReadHeader(by_reference, read, key));
    EXPECT_EQ(read.length, 1000u);
    EXPECT_FALSE(DesReadHeader(other, read, key));
    EXPECT_EQ(Bytes(process_wide[0].begin(), process_wide[0].end()), schedule_before[0])
        << "the process-wide schedule was replaced";
    EXPECT_EQ(Bytes(process_wide[1].begin(), process_wide[1].end()), schedule_before[1]);
  }
}

// The first 16 bytes of a header as a container holds them, with byte at changed to value.
Bytes HeaderStartWith(std::size_t at, std::uint8_t value) {
  Bytes bytes = {'D', 'E', 'S', ' ', 0, 0x9a, 0x13, 0x77, 0x01, 0xfe, 0x42, 0x5c, 0xd0, 0, 0, 0};
  bytes[at] = value;
  return bytes;
}

TEST(DesContainer, RecognitionRuleTakesTheMagicAndTheFourZeroBytes) {
  const Bytes header_start = HeaderStartWith(0, 'D');
  const struct {
    const char* label;
    Bytes first_bytes;
    bool container;
  } cases[] = {
      {"the magic and the four zeros, nothing after", header_start, true},
      {"a note that begins DESIGN", BytesOf("DESIGN of the new office\n"), false},
      {"a note that begins Notes on DES", BytesOf("Notes on DES and its keys\n"), false},
      {"DES and a blank, then text", BytesOf("DES is a cipher of the seventies\n"), false},
      {"the magic and a zero, then text", BytesOf(std::string("DES \0 written by hand", 22)),
       false},
      {"no zero at offset 4", HeaderStartWith(4, 'x'), false},
      {"no zero at offset 13", HeaderStartWith(13, 'x'), false},
      {"no zero at offset 14", HeaderStartWith(14, 1), false},
      {"no zero at offset 15", HeaderStartWith(15, 1), false},
      {"lower-case magic", HeaderStartWith(0, 'd'), false},
      {"a tab for the blank", HeaderStartWith(3, '\t'), false},
      {"the magic one byte late",
       [&] {
         Bytes late = {0};
         late.insert(late.end(), header_start.begin(), header_start.end());
         return late;
       }(),
       false},
      {"15 bytes of a header", Bytes(header_start.begin(), header_start.end() - 1), false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDesContainer(c.first_bytes), c.container) << c.label;
}

TEST(DesContainer, EveryContainerTheEngineWritesIsRecognised) {
  for (const std::size_t size : {0, 1, 8, 9, 1000, 4099}) {
    for (const char* password : {"abcde", "correct horse", "\xff\x80 high bytes"}) {
      const Bytes plain = RandomBytes(size, static_cast<std::uint32_t>(size + 1));
      EXPECT_TRUE(IsDesContainer(Encode(plain, password))) << size << " bytes, " << password;
    }
  }
  // The file run, which writes its header under a key of its own and its blocks in bulk.
  TempDir dir;
  for (const std::size_t size : {0, 5, 300000}) {
    const std::string file = dir / ("plain" + std::to_string(size));
    testing_support::WriteFile(file, RandomBytes(size, 9));
    ASSERT_EQ(testing_support::RunDesOn(testing_support::DefaultServices().ForRuns(), file,
                                        DesDirection::kEncode, kPassword, nullptr, nullptr)
                  .result,
              RunResult::kDone)
        << size;
    EXPECT_TRUE(IsDesContainer(testing_support::ReadFile(file))) << "the run's, " << size;
    platform::Result<bool> detected = IsDesContainerFile(file);
    ASSERT_TRUE(detected) << size;
    EXPECT_TRUE(*detected) << "read from the file, " << size;
  }
}

// An implementation that is not ours reads the data blocks: OpenSSL's DES-ECB under the
// prepared key (the first 8 password bytes with the top bit set for odd parity).
TEST(DesContainer, OpenSslDecryptsTheDataBlocks) {
  // Enciphers empty input with the same providers as the real command below, so a machine without
  // them skips the test instead of failing it.
  if (std::system("openssl enc -des-ecb -provider legacy -provider default -K 0000000000000000 "
                  "-nopad -in /dev/null >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "openssl with the legacy DES provider is not installed";
  const std::string password = "Pa\xDFw\x01rd!9";  // exercises bytes above 0x7F and 0x01
  std::array<std::uint8_t, 8> key{};
  std::copy_n(password.begin(), 8, key.begin());
  des::setparity(key);
  // Sixteen digits and a terminator. Each snprintf writes two digits and a zero byte, which the
  // next one overwrites.
  char key_hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(key_hex + 2 * i, 3, "%02X", key[i]);

  // 4101 bytes give 513 blocks, the last with 5 data bytes and 3 of padding.
  const Bytes plain = RandomBytes(4096 + 5, 11);
  const Bytes container = Encode(plain, password);
  TempDir dir;
  Bytes data(container.begin() + 20, container.end());
  // Blocks are independent of each other, so the check block can go in front of the data and be
  // deciphered in the same call.
  data.insert(data.begin(), container.begin() + 5, container.begin() + 13);  // the check block
  testing_support::WriteFile(dir / "data", data);
  const std::string command =
      "openssl enc -d -des-ecb -nopad -provider legacy -provider default -K " +
      std::string(key_hex) + " -in " + (dir / "data") + " -out " + (dir / "plain");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Bytes deciphered = testing_support::ReadFile(dir / "plain");
  ASSERT_EQ(deciphered.size(), 8 + 8 * 513u);
  EXPECT_EQ(Bytes(deciphered.begin(), deciphered.begin() + 8),
            Bytes(kCheckPhrase.begin(), kCheckPhrase.begin() + 8));
  Bytes expected = plain;
  // With -nopad the padding stays in the output, so the expected bytes are the plain ones filled
  // up with zeros to 4104.
  expected.resize(8 * 513, 0);
  EXPECT_EQ(Bytes(deciphered.begin() + 8, deciphered.end()), expected);
}

}  // namespace
}  // namespace filecrypt
