#include "filecrypt/idea_stream.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "filecrypt/chunked_file.h"
#include "filecrypt/idea_file.h"
#include "filecrypt/idea_run.h"
#include "idea/idea.h"
#include "platform/files.h"
#include "support/files.h"
#include "support/recording_window.h"
#include "support/test_services.h"

namespace {

using testing_support::Bytes;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr std::string_view kKeyString = "Vexlan-test-key";

enum class Direction { kEncode, kDecode };
// The pipeline block by block over buffered streams, or the whole-file path over descriptors.
enum class Path { kStreams, kFiles };
constexpr Path kPaths[] = {Path::kStreams, Path::kFiles};

std::string Label(Path path) {
  return path == Path::kStreams ? "streams" : "files";
}

std::string Report(int number) {
  const char* text = number == 3    ? "there are no data to decrypt"
                     : number == 32 ? "wrong character in key string"
                                    : "input is not a valid cryptogram";
  return "error " + std::to_string(number) + " in idea: " + text + "\n";
}

std::vector<std::string> Reports(std::initializer_list<int> numbers) {
  std::vector<std::string> reports;
  for (int number : numbers) reports.push_back(Report(number));
  return reports;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Prefix(const Bytes& bytes, std::size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

class IdeaStreamTest : public ::testing::Test {
 protected:
  // A fresh pipeline for a run, as a run makes it, with the schedule for direction.
  void Prepare(Direction direction) {
    stream_ = std::make_unique<filecrypt::IdeaStream>();
    stream_->window = &reports_;
    stream_->key = Schedule();
    if (direction == Direction::kDecode) {
      Idea_InvertKey(stream_->key, stream_->key);
      filecrypt::SetOption(&stream_->optDecrypt);
    } else {
      filecrypt::SetOption(&stream_->optEncrypt);
    }
  }

  // One run over the pipeline, prepared as the entries prepare it, on this thread. The whole-
  // file path writes over an output that holds bytes already.
  Bytes Run(Direction direction, const Bytes& input, Path path = Path::kStreams) {
    const std::string in_name = (dir_ / "in");
    const std::string out_name = (dir_ / "out");
    WriteFile(in_name, input);
    Prepare(direction);
    if (path == Path::kStreams) {
      stream_->inFile = std::fopen(in_name.c_str(), "rb");
      stream_->outFile = std::fopen(out_name.c_str(), "wb");
      stream_->CryptData();
      std::fclose(stream_->inFile);
      stream_->inFile = nullptr;
    } else {
      WriteFile(out_name, Bytes(input.size() + 100, 0xEE));
      platform::FileDescriptor in(::open(in_name.c_str(), O_RDONLY));
      platform::FileDescriptor out(::open(out_name.c_str(), O_WRONLY));
      const filecrypt::IdeaFileOutcome outcome = filecrypt::CryptFile(
          services_.ForRuns(), *stream_, in.get(), out.get(), in_name, out_name, threads_);
      EXPECT_TRUE(outcome.input_read);
      EXPECT_TRUE(outcome.output_written);
    }
    EXPECT_EQ(stream_->outFile, nullptr);
    EXPECT_EQ(stream_->outBufLen, 0);
    return ReadFile(out_name);
  }

  // The encryption schedule of the test key string.
  static std::array<std::uint16_t, 52> Schedule() {
    filecrypt::UserKey user_key;
    filecrypt::Init(user_key);
    filecrypt::ReadKeyString(kKeyString, user_key, nullptr);
    std::array<std::uint16_t, 52> schedule;
    Idea_ExpandUserKey(user_key, schedule);
    return schedule;
  }

  // The stream form of a block enciphered under the test key: words high byte first.
  static Bytes Enciphered(std::array<std::uint16_t, 4> words) {
    Idea_Crypt(words, words, Schedule());
    Bytes bytes;
    for (std::uint16_t word : words) {
      bytes.push_back(static_cast<std::uint8_t>(word >> 8));
      bytes.push_back(static_cast<std::uint8_t>(word));
    }
    return bytes;
  }

  // A length block recording length bytes, word 0 as given.
  static Bytes LengthBlock(std::uint32_t length, std::uint16_t word0 = 0) {
    return Enciphered({word0, static_cast<std::uint16_t>(length >> 29),
                       static_cast<std::uint16_t>(length >> 13),
                       static_cast<std::uint16_t>(length << 3)});
  }

  TempDir dir_;
  testing_support::TestServices services_;
  testing_support::RecordingWindow reports_;
  std::unique_ptr<filecrypt::IdeaStream> stream_;  // the last run's
  unsigned threads_ = 0;                           // of the whole-file path
};

Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

TEST_F(IdeaStreamTest, EncodingGivesTheStoredFormatByteForByte) {
  // Computed with OpenSSL's IDEA in ECB mode over the zero-filled input and the length block,
  // under the 16 bytes of the key string's number, most significant first.
  struct Case {
    const char* label;
    Bytes plain;
    const char* stream_hex;
  };
  const Case cases[] = {
      {"empty", {}, "39c05a03e8da1521"},
      {"Vexlan", {'V', 'e', 'x', 'l', 'a', 'n'}, "e726e3ed9b47aec3edf8d1722dda9ded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Run(Direction::kEncode, c.plain), FromHex(c.stream_hex));
  }
  EXPECT_TRUE(reports_.Messages().empty());
}

TEST_F(IdeaStreamTest, RoundTripsEveryLengthWithoutAReport) {
  struct Case {
    std::size_t plain_length;
    std::size_t stream_length;
  };
  constexpr Case kCases[] = {
      {0, 8},   {1, 16},  {7, 16},      {8, 16},      {9, 24},      {15, 24},
      {16, 24}, {17, 32}, {8191, 8200}, {8192, 8200}, {8193, 8208}, {16384, 16392},
  };
  for (Path path : kPaths) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(Label(path) + ", length " + std::to_string(c.plain_length));
      const Bytes plain = RandomBytes(c.plain_length, static_cast<unsigned>(c.plain_length));
      const Bytes stream = Run(Direction::kEncode, plain, path);
      EXPECT_EQ(stream.size(), c.stream_length);
      EXPECT_EQ(Run(Direction::kDecode, stream, path), plain);
      EXPECT_EQ(stream_->inputLen, c.stream_length);
    }
  }
  EXPECT_TRUE(reports_.Messages().empty());
}

TEST_F(IdeaStreamTest, MalformedStreamsGiveTheirReportsAndWhatTheyLeaveBehind) {
  // Three data blocks, the last holding 4 bytes, then the length block.
  const Bytes plain = RandomBytes(20, 7);
  const Bytes stream = Run(Direction::kEncode, plain);
  ASSERT_EQ(stream.size(), 32u);
  const Bytes data_blocks = Prefix(stream, 24);
  const Bytes eight_bytes = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  struct Case {
    const char* label;
    Bytes input;
    std::vector<std::string> reports;
    Bytes output;
  };
  // After reports 2, 3 and 4 the first block is still checked as a length block: the ring
  // starts zeroed, and under the test key neither the deciphered zero block nor that of the
  // 5 bytes is one, nor is the plain "ABCDEFGH".
  const Case cases[] = {
      {"empty", {}, Reports({3, 0, 5}), {}},
      {"5 bytes", {1, 2, 3, 4, 5}, Reports({2, 0, 5}), {}},
      {"13 bytes", Prefix(Run(Direction::kEncode, eight_bytes), 13), Reports({4, 0, 5}), {}},
      {"one block recording 8 bytes", LengthBlock(8), Reports({5}), {}},
      // The last data block is taken for the length block; its plain bytes are not one.
      {"length block cut off", data_blocks, Reports({0, 7}), Prefix(plain, 8)},
      {"length 8 too large", Concat(data_blocks, LengthBlock(28)), Reports({7}), Prefix(plain, 16)},
      {"length 8 too small", Concat(data_blocks, LengthBlock(12)), Reports({7}), Prefix(plain, 16)},
      {"length leaves the last data block empty", Concat(data_blocks, LengthBlock(16)),
       Reports({7}), Prefix(plain, 16)},
      {"length 1 beyond the data blocks", Concat(data_blocks, LengthBlock(25)), Reports({7}),
       Prefix(plain, 16)},
      // Any length that ends inside the last data block is taken as it is.
      {"length 3 too small, inside the last block",
       Concat(data_blocks, LengthBlock(17)),
       {},
       Prefix(plain, 17)},
      {"length of all data blocks",
       Concat(data_blocks, LengthBlock(24)),
       {},
       Concat(plain, {0, 0, 0, 0})},
      {"word 0 not zero", Concat(data_blocks, LengthBlock(20, 1)), Reports({0}), plain},
      // The 3 bytes count in the input's length, so the recorded 20 bytes end 3 bytes early.
      {"8k + 3 bytes", Concat(stream, {1, 2, 3}), Reports({6}), Prefix(plain, 17)},
  };
  for (Path path : kPaths) {
    for (const Case& c : cases) {
      SCOPED_TRACE(Label(path) + ", " + c.label);
      reports_.Clear();
      EXPECT_EQ(Run(Direction::kDecode, c.input, path), c.output);
      EXPECT_EQ(reports_.Messages(), c.reports);
    }
  }
}

// The whole-file path against the pipeline: every length up to 70 and around the first chunk
// boundaries, in both directions, on one thread and on several; decoding also takes the same
// lengths of bytes that are no stream, with all their reports.
TEST_F(IdeaStreamTest, WholeFilesGiveThePipelinesBytesAndReports) {
  struct Layout {
    std::size_t chunk_size;
    unsigned threads;
  };
  for (const Layout layout : {Layout{16, 1}, Layout{16, 3}, Layout{1024, 4}, Layout{0, 0}}) {
    services_.scheduler.chunk_size = layout.chunk_size;
    threads_ = layout.threads;
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 70; ++length) lengths.push_back(length);
    for (std::size_t boundary = layout.chunk_size;
         boundary != 0 && boundary <= 3 * layout.chunk_size; boundary += layout.chunk_size)
      for (std::size_t length = boundary - 9; length <= boundary + 25; ++length)
        lengths.push_back(length);
    if (layout.threads == 4) lengths.push_back(100003);
    for (std::size_t length : lengths) {
      SCOPED_TRACE("chunk " + std::to_string(layout.chunk_size) + ", " +
                   std::to_string(layout.threads) + " threads, length " + std::to_string(length));
      const Bytes plain = RandomBytes(length, static_cast<unsigned>(length) + 1);
      const Bytes stream = Run(Direction::kEncode, plain, Path::kStreams);
      ASSERT_EQ(Run(Direction::kEncode, plain, Path::kFiles), stream);
      for (const Bytes& input : {stream, plain}) {
        reports_.Clear();
        const Bytes by_streams = Run(Direction::kDecode, input, Path::kStreams);
        const std::uint32_t input_length = stream_->inputLen;
        const auto reports = reports_.Messages();
        reports_.Clear();
        ASSERT_EQ(Run(Direction::kDecode, input, Path::kFiles), by_streams);
        EXPECT_EQ(reports_.Messages(), reports);
        EXPECT_EQ(stream_->inputLen, input_length);
      }
    }
  }
}

TEST_F(IdeaStreamTest, UnopenedStreamsReadAsEmptyAndTakeNoBytes) {
  Prepare(Direction::kEncode);
  stream_->inFile = nullptr;
  stream_->outFile = nullptr;
  stream_->CryptData();
  EXPECT_EQ(stream_->inputLen, 0u);
  EXPECT_EQ(stream_->outBufLen, 0);
  EXPECT_TRUE(reports_.Messages().empty());
}

TEST_F(IdeaStreamTest, LengthBlockRecordsTheBitCount) {
  struct Case {
    std::uint32_t length;
    std::array<std::uint16_t, 4> words;
  };
  constexpr Case kCases[] = {
      {0, {0, 0, 0, 0}},
      {20, {0, 0, 0, 160}},
      {8192, {0, 0, 1, 0}},
      {0xFFFFFFFF, {0, 7, 0xFFFF, 0xFFF8}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    std::array<std::uint16_t, 4> block;
    filecrypt::PlainLenToData(c.length, block);
    EXPECT_EQ(block, c.words);
    std::uint32_t length = 1;
    filecrypt::IdeaStream().DataToPlainLen(block, length);
    EXPECT_EQ(length, c.length);
  }
  EXPECT_TRUE(reports_.Messages().empty());
}

TEST_F(IdeaStreamTest, ABlockThatIsNoLengthBlockIsReportedAndItsLengthStillRead) {
  struct Case {
    const char* label;
    std::array<std::uint16_t, 4> words;
    std::uint32_t length;
  };
  constexpr Case kCases[] = {
      {"word 0 not zero", {1, 0, 0, 160}, 20},
      {"word 1 above 7", {0, 8, 0, 160}, 20},  // 8 << 29 is cut off
      {"bit count not a multiple of 8", {0, 0, 0, 164}, 20},
      {"all three", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 0xFFFFFFFF},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    reports_.Clear();
    std::uint32_t length = 0;
    filecrypt::IdeaStream stream;
    stream.window = &reports_;
    stream.DataToPlainLen(c.words, length);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(reports_.Messages(), Reports({0}));
  }
}

}  // namespace
