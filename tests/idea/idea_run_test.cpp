// An IDEA run from one file into another, and the key string it reads.
#include "filecrypt/idea_run.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "filecrypt/chunked_file.h"
#include "filecrypt/idea_stream.h"
#include "platform/files.h"
#include "platform/secret_memory.h"
#include "support/files.h"
#include "support/locked.h"
#include "support/recording_window.h"
#include "support/run_lock.h"
#include "support/run_window.h"
#include "support/test_services.h"

namespace {

using testing_support::Bytes;
using testing_support::ReadFile;
using testing_support::RecordingWindow;
using testing_support::TempDir;
using testing_support::WriteFile;
using Kind = RecordingWindow::Kind;
using UserKey = std::array<std::uint16_t, 8>;

constexpr std::string_view kKeyString = "Vexlan-test-key";
constexpr const char* kWrongCharacterReport = "error 32 in idea: wrong character in key string\n";

// The key string's number modulo 2^128, by 128-bit arithmetic, as 8 words.
UserKey ReferenceKey(std::string_view key_string) {
  unsigned __int128 number = 0;
  for (char character : key_string)
    number = number * 94 + (static_cast<unsigned char>(character) - 33);
  UserKey words;
  for (int i = 7; i >= 0; --i, number >>= 16) words[i] = static_cast<std::uint16_t>(number);
  return words;
}

// The user key of a key string; its reports go to reports.
UserKey KeyOf(std::string_view key_string, platform::Window& reports) {
  UserKey user_key{1, 2, 3};  // Init clears what was there
  filecrypt::Init(user_key);
  filecrypt::ReadKeyString(key_string, user_key, &reports);
  return user_key;
}

TEST(IdeaKeyString, CharacterDigits) {
  struct Case {
    unsigned char character;
    int digit;
  };
  constexpr Case kCases[] = {{'!', 0},   {'"', 1},    {'A', 32},  {'~', 93},   {0, 256},
                             {' ', 258}, {'\t', 258}, {127, 258}, {0xE9, 258}, {0xFF, 258}};
  for (const Case& c : kCases)
    EXPECT_EQ(filecrypt::CharToInt(c.character), c.digit) << +c.character;
}

TEST(IdeaKeyString, IsANumberInBase94Modulo2To128) {
  RecordingWindow reports;
  const std::string kKeyStrings[] = {
      "",
      "~",
      "Vexlan-test-key",
      std::string(19, '~'),  // the largest number that still fits
      std::string(20, '~'),
      "The-quick-brown-fox-jumps-over-the-lazy-dog!",
      std::string(64, 'z'),
  };
  for (const std::string& key_string : kKeyStrings)
    EXPECT_EQ(KeyOf(key_string, reports), ReferenceKey(key_string)) << '"' << key_string << '"';
  EXPECT_EQ(KeyOf("", reports), UserKey{});
  EXPECT_EQ(KeyOf("~", reports), (UserKey{0, 0, 0, 0, 0, 0, 0, 93}));
  EXPECT_EQ(KeyOf("!!!!Vexlan-test-key", reports), KeyOf("Vexlan-test-key", reports));
  EXPECT_TRUE(reports.Messages().empty());
}

TEST(IdeaKeyString, AWrongCharacterIsReportedAndEndsTheKey) {
  const std::string kKeyStrings[] = {"ab cd", std::string("ab\tcd"), std::string("ab\x7f"),
                                     std::string("ab\xe9z")};
  for (const std::string& key_string : kKeyStrings) {
    RecordingWindow reports;
    EXPECT_EQ(KeyOf(key_string, reports), ReferenceKey("ab")) << key_string;
    EXPECT_EQ(reports.Messages(), std::vector<std::string>{kWrongCharacterReport}) << key_string;
  }
  RecordingWindow reports;
  EXPECT_EQ(KeyOf(std::string_view("ab\0cd", 5), reports), ReferenceKey("ab"))
      << "a zero byte ends it";
  EXPECT_TRUE(reports.Messages().empty());
}

class IdeaRunTest : public ::testing::Test {
 protected:
  // Runs one request with the test's window and threads; the run succeeded when it said nothing.
  void Run(filecrypt::IdeaDirection direction, std::string_view key_string, const std::string& in,
           const std::string& out) {
    filecrypt::IdeaRequest request;
    request.input = in;
    request.output = out;
    request.direction = direction;
    request.key_string.Assign(key_string);
    request.window = &recorder_;
    request.threads = threads_;
    const std::size_t messages_before = recorder_.Messages().size();
    const filecrypt::IdeaOutcome outcome = filecrypt::RunIdea(services_.ForRuns(), request);
    EXPECT_EQ(outcome.text, "finished");
    EXPECT_EQ(outcome.succeeded, recorder_.Messages().size() == messages_before);
  }
  void Encode(std::string_view key_string, const std::string& in, const std::string& out) {
    Run(filecrypt::IdeaDirection::kEncode, key_string, in, out);
  }
  void Decode(std::string_view key_string, const std::string& in, const std::string& out) {
    Run(filecrypt::IdeaDirection::kDecode, key_string, in, out);
  }

  // The events of one run: the two status texts with the messages between them.
  std::vector<RecordingWindow::Event> RunEvents(const char* start,
                                                const std::vector<std::string>& messages) {
    std::vector<RecordingWindow::Event> events = {{Kind::kStatus, start}};
    for (const std::string& message : messages) events.push_back({Kind::kMessage, message});
    events.push_back({Kind::kStatus, "finished"});
    return events;
  }

  void ExpectEvents(const std::vector<RecordingWindow::Event>& expected) {
    const auto events = recorder_.Events();
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, expected[i].kind) << "event " << i;
      EXPECT_EQ(events[i].text, expected[i].text) << "event " << i;
    }
  }

  TempDir dir_;
  testing_support::TestServices services_;
  RecordingWindow recorder_;
  unsigned threads_ = 0;
};

TEST_F(IdeaRunTest, JokesEncodeThenDecodeGivesTheFileBack) {
  const std::string tx1 = (dir_ / "jokes.tx1");
  const std::string tx2 = (dir_ / "jokes.tx2");
  const std::string tx3 = (dir_ / "jokes.tx3");
  std::string text;
  for (int i = 0; i < 500; ++i)
    text += "Joke " + std::to_string(i) + ": a cipher walks into a bar.\n";
  const Bytes jokes(text.begin(), text.end());
  WriteFile(tx1, jokes);

  Encode(kKeyString, tx1, tx2);
  ExpectEvents(RunEvents("encoding", {}));
  EXPECT_EQ(ReadFile(tx2).size(), (jokes.size() + 7) / 8 * 8 + 8);
  EXPECT_EQ(ReadFile(tx1), jokes) << "the input is never changed";

  // A run under another key in between leaves nothing behind for the next one.
  Encode("another-key", tx1, (dir_ / "other"));
  recorder_.Clear();

  Decode(kKeyString, tx2, tx3);
  ExpectEvents(RunEvents("decoding", {}));
  EXPECT_EQ(ReadFile(tx3), jokes);
}

TEST_F(IdeaRunTest, EncodeWithAMissingInputSaysSoAndWritesTheStreamOfAnEmptyInput) {
  const std::string out = (dir_ / "out");
  Encode(kKeyString, (dir_ / "missing"), out);
  ExpectEvents(RunEvents("encoding", {"infile not open"}));
  // The enciphered length block of 0 bytes under the test key (computed with OpenSSL's IDEA).
  EXPECT_EQ(ReadFile(out), (Bytes{0x39, 0xc0, 0x5a, 0x03, 0xe8, 0xda, 0x15, 0x21}));
}

TEST_F(IdeaRunTest, DecodeWithAMissingInputSaysSoAndCreatesAnEmptyOutput) {
  const std::string out = (dir_ / "out");
  Decode(kKeyString, (dir_ / "missing"), out);
  // Reports 0 and 5 follow from the zeroed first block, under this key.
  ExpectEvents(
      RunEvents("decoding", {"infile not open", "error 3 in idea: there are no data to decrypt\n",
                             "error 0 in idea: input is not a valid cryptogram\n",
                             "error 5 in idea: input is not a valid cryptogram\n"}));
  EXPECT_TRUE(std::filesystem::exists(out));
  EXPECT_EQ(ReadFile(out).size(), 0u);
}

TEST_F(IdeaRunTest, DecodeWithAnUnopenableOutputSaysSoAndGoesOn) {
  const std::string in = (dir_ / "in");
  Encode(kKeyString, (dir_ / "missing"), in);  // the stream of an empty input
  recorder_.Clear();
  const std::string out = (dir_ / "no-such-directory/out");
  Decode(kKeyString, in, out);
  ExpectEvents(RunEvents("decoding", {"outfile not open"}));
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(IdeaRunTest, AFailedWriteIsReported) {
  const std::string in = (dir_ / "in");
  for (std::size_t size : {5u, 20000u}) {  // one block and the length block; then many
    SCOPED_TRACE(size);
    recorder_.Clear();
    WriteFile(in, Bytes(size, 0x5A));
    services_.files.FailWrite(1, ENOSPC);
    Encode(kKeyString, in, (dir_ / "out"));
    services_.files.FailWrite(0, 0);
    ExpectEvents(RunEvents("encoding", {"outfile not written completely"}));
  }
  // The next run starts without the last one's failure.
  recorder_.Clear();
  Encode(kKeyString, in, (dir_ / "out"));
  ExpectEvents(RunEvents("encoding", {}));
}

// A regular output is written chunk by chunk into a new file; when one of those writes fails
// the run says so, and the output keeps the bytes it had, with nothing left beside it, whether
// the new file had no name or a passing one.
TEST_F(IdeaRunTest, AFailedWriteOfAChunkIsReportedAndLeavesTheOutputAsItWas) {
  const std::string in = (dir_ / "in");
  const std::string out = (dir_ / "out");
  testing_support::WriteFile(in, testing_support::RandomBytes(20000, 3));
  services_.scheduler.chunk_size = 1024;
  threads_ = 3;
  Encode(kKeyString, in, out);
  const Bytes whole = ReadFile(out);
  ASSERT_EQ(whole.size(), 20008u);
  const Bytes before = testing_support::RandomBytes(30000, 4);
  for (bool unnamed : {true, false}) {
    services_.files.unnamed_files = unnamed;
    for (std::uint64_t nth : {1, 7, 20, 21}) {  // the 20 chunks, then the length block
      SCOPED_TRACE("write " + std::to_string(nth) + (unnamed ? "" : ", passing name"));
      WriteFile(out, before);
      recorder_.Clear();
      services_.files.FailWrite(nth, ENOSPC);
      Encode(kKeyString, in, out);
      services_.files.FailWrite(0, 0);
      ExpectEvents(RunEvents("encoding", {"outfile not written completely"}));
      EXPECT_TRUE(ReadFile(out) == before);
      EXPECT_EQ(testing_support::DirectoryNames(dir_.path()),
                (std::vector<std::string>{"in", "out"}));
    }
  }
}

// A new output that a killed run left under its passing name goes with the next run.
TEST_F(IdeaRunTest, ANewOutputThatARunNeverNamedIsRemovedByTheNextRun) {
  const std::string in = dir_ / "in";
  WriteFile(in, testing_support::RandomBytes(3000, 9));
  WriteFile(dir_ / "out.vexlan~Abc123", testing_support::RandomBytes(100, 10));
  Encode(kKeyString, in, dir_ / "out");
  EXPECT_EQ(ReadFile(dir_ / "out").size(), 3008u);
  EXPECT_EQ(testing_support::DirectoryNames(dir_.path()), (std::vector<std::string>{"in", "out"}));
}

// The output is the stream alone, whatever the file of its name held before (longer, so that
// a byte not written would show), on the chunked path in both directions; the name is
// replaced, never followed through a symbolic link planted there.
TEST_F(IdeaRunTest, TheOutputHoldsTheStreamAloneWhateverItsNameHeldBefore) {
  const std::string in = dir_ / "in";
  const Bytes plain = testing_support::RandomBytes(20000, 5);
  WriteFile(in, plain);
  services_.scheduler.chunk_size = 1024;
  threads_ = 3;
  Encode(kKeyString, in, dir_ / "fresh");
  const Bytes stream = ReadFile(dir_ / "fresh");
  const Bytes victim = testing_support::BytesOf("a file the link leads to");
  WriteFile(dir_ / "victim", victim);
  const struct {
    const char* label;
    bool encode;
    std::string input;
    Bytes expected;
  } cases[] = {{"encode", true, in, stream}, {"decode", false, dir_ / "fresh", plain}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(dir_ / "out", testing_support::RandomBytes(50000, 6));
    ASSERT_EQ(::chmod((dir_ / "out").c_str(), 0640), 0);
    std::filesystem::create_symlink(dir_ / "victim", dir_ / "link");
    recorder_.Clear();
    for (const char* name : {"out", "link"}) {
      if (c.encode)
        Encode(kKeyString, c.input, dir_ / name);
      else
        Decode(kKeyString, c.input, dir_ / name);
      EXPECT_TRUE(ReadFile(dir_ / name) == c.expected) << name;
    }
    EXPECT_TRUE(recorder_.Messages().empty());
    EXPECT_EQ(std::filesystem::status(dir_ / "out").permissions(), std::filesystem::perms(0640));
    EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "link"));
    EXPECT_EQ(ReadFile(dir_ / "victim"), victim);
    EXPECT_EQ(testing_support::DirectoryNames(dir_.path()),
              (std::vector<std::string>{"fresh", "in", "link", "out", "victim"}));
    std::filesystem::remove(dir_ / "link");
  }
}

// A file that is not a regular file, and one that another run works on (a DES run rewriting it,
// or reading the output it would replace), is refused with nothing written.
TEST_F(IdeaRunTest, FilesThatAreNotRegularOrThatAnotherRunHoldsAreRefused) {
  const std::string in = dir_ / "in";
  const std::string out = dir_ / "out";
  const Bytes before = testing_support::RandomBytes(700, 9);
  WriteFile(in, testing_support::RandomBytes(5000, 8));
  WriteFile(out, before);
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const struct {
    const char* label;
    std::string in, out;
    std::string held;  // "": none
    std::string says;
  } cases[] = {
      {"a FIFO to read", dir_ / "fifo", out, "", dir_ / "fifo" + " is not a regular file"},
      {"a device to write", in, "/dev/null", "", "/dev/null is not a regular file"},
      {"an input that a run rewrites", in, out, in, "another run is working on " + in},
      {"an output that a run rewrites", in, out, out, "another run is working on " + out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const platform::FileLock held =
        c.held.empty() ? platform::FileLock() : testing_support::HoldAsAnotherRun(c.held);
    recorder_.Clear();
    Encode(kKeyString, c.in, c.out);
    ExpectEvents(RunEvents("encoding", {c.says + "; nothing was written"}));
    EXPECT_EQ(ReadFile(out), before);
    EXPECT_EQ(testing_support::DirectoryNames(dir_.path()),
              (std::vector<std::string>{"fifo", "in", "out"}));
  }
}

// The output may not be the input, under its own name or another: the entry itself refuses,
// and both stay as they were.
TEST_F(IdeaRunTest, AnOutputThatIsTheInputIsRefused) {
  const std::string in = dir_ / "in";
  const Bytes plain = testing_support::RandomBytes(5000, 7);
  WriteFile(in, plain);
  std::filesystem::create_hard_link(in, dir_ / "hard");
  std::filesystem::create_symlink(in, dir_ / "soft");
  for (const std::string& out : {in, dir_ / "hard", dir_ / "soft"}) {
    SCOPED_TRACE(out);
    recorder_.Clear();
    Encode(kKeyString, in, out);
    ExpectEvents(
        RunEvents("encoding", {out + " is the same file as " + in + "; nothing was written"}));
    EXPECT_EQ(ReadFile(in), plain);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "soft"));
  EXPECT_EQ(testing_support::DirectoryNames(dir_.path()),
            (std::vector<std::string>{"hard", "in", "soft"}));
}

// The user key, the schedule and the stream's buffers live in locked pages of the run's own,
// which are wiped when it ends, on either path.
TEST_F(IdeaRunTest, KeyMaterialIsWipedWhenARunEnds) {
  const std::string in = dir_ / "in";
  WriteFile(in, testing_support::RandomBytes(3000, 8));
  struct Released {
    std::size_t size;
    bool wiped;
    long locked_kilobytes;
  };
  std::mutex mutex;
  std::vector<Released> released;
  services_.secret_pages.Watch([&](std::span<const std::uint8_t> pages) {
    std::lock_guard lock(mutex);
    released.push_back(
        {pages.size(),
         std::all_of(pages.begin(), pages.end(), [](std::uint8_t b) { return b == 0; }),
         testing_support::LockedKilobytesOfMappingAt(pages.data() + pages.size() / 2)});
  });
  Encode(kKeyString, in, dir_ / "stream");
  WriteFile(dir_ / "empty", {});
  Encode(kKeyString, dir_ / "empty", dir_ / "empty.stream");
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "whole files" : "through the buffers");
    released.clear();
    // A stream of one block goes through the pipeline's buffers.
    Decode(kKeyString, chunked ? dir_ / "stream" : dir_ / "empty.stream", dir_ / "out");
    std::lock_guard lock(mutex);
    const auto key_material = std::find_if(released.begin(), released.end(), [](const Released& r) {
      return r.size >= sizeof(filecrypt::IdeaStream) + sizeof(filecrypt::UserKey);
    });
    ASSERT_NE(key_material, released.end()) << "the run's state was not in pages of its own";
    EXPECT_TRUE(key_material->wiped);
    if (testing_support::kMlockWorks && ::geteuid() == 0) {
      EXPECT_GT(key_material->locked_kilobytes, 0);
    }
  }
  services_.secret_pages.Watch({});
  EXPECT_EQ(ReadFile(dir_ / "out"), ReadFile(in));
}

// Runs share nothing: two runs at once, each with its own key string, files, window and
// threads, write what each writes alone, and each window gets only its own run's texts.
TEST_F(IdeaRunTest, TwoRunsGoAtOnceEachWithItsOwnWindowAndKey) {
  services_.scheduler.chunk_size = 1024;
  threads_ = 2;
  const struct {
    std::string in, out;
    const char* key_string;
  } runs[] = {{dir_ / "a", dir_ / "a.stream", "first-key"},
              {dir_ / "b", dir_ / "b.stream", "second-key"}};
  Bytes alone[2];
  for (int i = 0; i < 2; ++i) {
    WriteFile(runs[i].in, testing_support::RandomBytes(30000 + 1000 * i, 11 + i));
    Encode(runs[i].key_string, runs[i].in, runs[i].out);
    alone[i] = ReadFile(runs[i].out);
    std::filesystem::remove(runs[i].out);
  }
  testing_support::RunWindow windows[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      filecrypt::IdeaRequest request;
      request.input = runs[i].in;
      request.output = runs[i].out;
      request.key_string.Assign(runs[i].key_string);
      request.window = &windows[i];
      request.threads = 2;
      filecrypt::RunIdea(services_.ForRuns(), request);
    });
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(runs[i].in);
    EXPECT_EQ(windows[i].Statuses(), (std::vector<std::string>{"encoding", "finished"}));
    EXPECT_TRUE(windows[i].Messages().empty());
    EXPECT_TRUE(ReadFile(runs[i].out) == alone[i]);
  }
}

TEST_F(IdeaRunTest, AWrongCharacterInTheKeyIsReportedAndTheRunGoesOn) {
  const std::string in = (dir_ / "in");
  const std::string with_blank = (dir_ / "with-blank");
  const std::string without = (dir_ / "without");
  WriteFile(in, Bytes{1, 2, 3});
  Encode("Vexlan test", in, with_blank);
  ExpectEvents(RunEvents("encoding", {kWrongCharacterReport}));
  Encode("Vexlan", in, without);
  EXPECT_EQ(ReadFile(with_blank), ReadFile(without));
}

}  // namespace
