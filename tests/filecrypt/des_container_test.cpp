// The DES container: layout, key making, the block loops' end rule, the header check and the
// recognition rule.
#include "filecrypt/des_container.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "des/des.h"
#include "support/des_request.h"
#include "support/files.h"

namespace filecrypt {
namespace {

using testing_support::Bytes;
using testing_support::BytesOf;
using testing_support::ContentsOf;
using testing_support::RandomBytes;
using testing_support::StreamOf;
using testing_support::TempDir;
using testing_support::UniqueFile;

constexpr char kPassword[] = "correct horse";

Bytes Encode(const Bytes& plain, std::string_view password = kPassword,
             const DesProgress& progress = {}) {
  DesMakeKey(password);
  UniqueFile input = StreamOf(plain);
  UniqueFile output(std::tmpfile());
  DesHeader header;
  header.length = static_cast<std::uint32_t>(plain.size());
  DesEncodeStream(input.get(), output.get(), header, progress);
  return ContentsOf(output.get());
}

struct Decoded {
  bool accepted = false;
  Bytes plain;
};

Decoded Decode(const Bytes& container, std::string_view password = kPassword,
               const DesProgress& progress = {}) {
  DesMakeKey(password);
  UniqueFile input = StreamOf(container);
  DesHeader header;
  Decoded result;
  result.accepted = DesReadHeader(input.get(), header);
  if (!result.accepted) return result;
  UniqueFile output(std::tmpfile());
  DesDecodeStream(input.get(), output.get(), header.length, progress);
  result.plain = ContentsOf(output.get());
  return result;
}

TEST(DesContainer, SizesAndRoundTrips) {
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

TEST(DesContainer, HeaderLayoutOfAThousandByteFile) {
  const Bytes container = Encode(Bytes(1000, 'x'));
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
  EXPECT_NE(Encode(plain, "abcdefgX"), container);
  EXPECT_TRUE(Decode(container, "abcdefgh-anything").accepted);
}

TEST(DesContainer, EqualPlainBlocksGiveEqualCipherBlocks) {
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
  equivalent[0] = static_cast<char>(equivalent[0] ^ 0x81);
  EXPECT_TRUE(Decode(container, equivalent).accepted);
}

TEST(DesContainer, HeaderOfFewerThanTwentyBytesIsRejected) {
  const Bytes container = Encode(Bytes{});
  for (std::size_t size : {0u, 1u, 13u, 19u}) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(Decode(Bytes(container.begin(), container.begin() + size)).accepted);
  }
  EXPECT_TRUE(Decode(container).accepted);
}

TEST(DesContainer, DecodingEndsAtTheRecordedLength) {
  const Bytes plain = RandomBytes(40, 3);
  Bytes container = Encode(plain);
  const auto with_length = [&](std::uint32_t length) {
    Bytes changed = container;
    for (int i = 0; i < 4; ++i) changed[16 + i] = (length >> (8 * i)) & 0xFF;
    return Decode(changed).plain;
  };
  EXPECT_EQ(with_length(0), Bytes{});
  EXPECT_EQ(with_length(13), Bytes(plain.begin(), plain.begin() + 13));
  // More recorded than present: every block is written whole.
  EXPECT_EQ(with_length(1000), plain);
  // Cut short: the blocks that are present, without an error.
  container.resize(20 + 16 + 3);
  const Decoded cut = Decode(container);
  ASSERT_TRUE(cut.accepted);
  ASSERT_EQ(cut.plain.size(), 24u);
  EXPECT_EQ(Bytes(cut.plain.begin(), cut.plain.begin() + 16),
            Bytes(plain.begin(), plain.begin() + 16));
}

// Records the progress calls of one block loop.
struct ProgressLog {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> calls;
  DesProgress Callback() {
    return [this](std::uint64_t passes, std::uint32_t length) {
      calls.emplace_back(passes, length);
      return true;
    };
  }
};

TEST(DesContainer, ProgressFallsOnEveryTwoHundredthPassIncludingTheEmptyLastOne) {
  ProgressLog sixteen_thousand;
  Encode(Bytes(16000, 1), kPassword, sixteen_thousand.Callback());
  ASSERT_EQ(sixteen_thousand.calls.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i)
    EXPECT_EQ(sixteen_thousand.calls[i], std::make_pair(200 * (i + 1), std::uint32_t{16000}));

  ProgressLog encoding, decoding;
  const Bytes container = Encode(Bytes(1591, 2), kPassword, encoding.Callback());
  EXPECT_TRUE(encoding.calls.empty());  // 199 passes
  Decode(container, kPassword, decoding.Callback());
  // 199 blocks and the empty pass that finds the end.
  EXPECT_THAT(decoding.calls, testing::ElementsAre(std::make_pair(200u, 1591u)));
}

TEST(DesContainer, ProgressCanStopTheLoop) {
  UniqueFile input = StreamOf(Bytes(8000, 5));
  UniqueFile output(std::tmpfile());
  DesMakeKey(kPassword);
  DesHeader header;
  header.length = 8000;
  DesEncodeStream(input.get(), output.get(), header,
                  [](std::uint64_t, std::uint32_t) { return false; });
  EXPECT_EQ(ContentsOf(output.get()).size(), 20u + 200u * 8u);
}

// A run's own key is the engine's under another roof: the same header from the same password,
// the same verdict on every header, and the process-wide schedule left as it was.
TEST(DesContainer, ARunsKeyCompletesAndChecksHeadersAsTheEnginesKeyDoes) {
  const std::string passwords[] = {kPassword, "12345678X", "12345678" + std::string(42, 'y'),
                                   "Pa\xDFw\x01rd!9", "short"};
  const Bytes other = Encode(BytesOf("made under another key"), "another one");
  const std::span<const std::uint8_t, 20> other_header(other.data(), 20);
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    DesMakeKey("another one");
    des::BulkKey key;
    DesMakeRunKey(password, key);
    DesHeader by_run;
    by_run.length = 1000;
    DesCompleteHeader(by_run, key);
    DesHeader read;
    EXPECT_TRUE(DesCheckHeader(other_header, read)) << "the engine's key was replaced";

    DesMakeKey(password);
    DesHeader by_engine;
    by_engine.length = 1000;
    DesCompleteHeader(by_engine);
    EXPECT_EQ(SerializeDesHeader(by_run), SerializeDesHeader(by_engine));
    EXPECT_TRUE(DesCheckHeader(SerializeDesHeader(by_engine), read, key));
    EXPECT_EQ(read.length, 1000u);
    EXPECT_FALSE(DesCheckHeader(other_header, read, key));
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
  if (std::system("openssl enc -des-ecb -provider legacy -provider default -K 0000000000000000 "
                  "-nopad -in /dev/null >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "openssl with the legacy DES provider is not installed";
  const std::string password = "Pa\xDFw\x01rd!9";  // exercises bytes above 0x7F and 0x01
  std::array<std::uint8_t, 8> key{};
  std::copy_n(password.begin(), 8, key.begin());
  des::setparity(key);
  char key_hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(key_hex + 2 * i, 3, "%02X", key[i]);

  const Bytes plain = RandomBytes(4096 + 5, 11);
  const Bytes container = Encode(plain, password);
  TempDir dir;
  Bytes data(container.begin() + 20, container.end());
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
  expected.resize(8 * 513, 0);
  EXPECT_EQ(Bytes(deciphered.begin() + 8, deciphered.end()), expected);
}

}  // namespace
}  // namespace filecrypt
