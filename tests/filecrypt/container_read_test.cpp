// A container's plain bytes into a sink, as cat and verify read them: from a file under the
// reader's lock or from a stream, every refusal with its text, and a comparison that accepts
// exactly the plain bytes.
#include "filecrypt/container_read.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "filecrypt/des_run.h"
#include "platform/files.h"
#include "support/des_request.h"
#include "support/files.h"
#include "support/run_lock.h"

namespace filecrypt {
namespace {

using testing::HasSubstr;
using testing_support::Bytes;
using testing_support::BytesOf;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr char kPassword[] = "read me out";

// A sink that keeps what it is given.
class KeepingSink final : public PlainSink {
 public:
  platform::Status Take(std::span<const std::uint8_t> plain) override {
    bytes.insert(bytes.end(), plain.begin(), plain.end());
    return platform::Ok();
  }
  const std::string& name() const override { return name_; }
  Bytes bytes;

 private:
  std::string name_ = "the keeper";
};

// The read end of a pipe that holds bytes and then ends, written by a thread of its own.
class Stream {
 public:
  explicit Stream(Bytes bytes) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
    read_ = platform::FileDescriptor(ends[0]);
    writer_ = std::thread([bytes = std::move(bytes), fd = ends[1]] {
      // A reader that stops early makes the write fail with EPIPE, not end the tests.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      platform::FileDescriptor write_end(fd);
      [[maybe_unused]] const platform::Status written = platform::Write(
          testing_support::DefaultServices().files, write_end.get(), bytes, "the pipe");
    });
  }
  ~Stream() {
    read_ = platform::FileDescriptor();  // a writer blocked on a full pipe gets EPIPE
    writer_.join();
  }
  int fd() const { return read_.get(); }

 private:
  platform::FileDescriptor read_;
  std::thread writer_;
};

class ContainerRead : public testing::Test {
 protected:
  Bytes Container(const Bytes& plain) {
    WriteFile(dir / "made", plain);
    EXPECT_EQ(testing_support::RunDesOn(testing_support::DefaultServices().ForRuns(), dir / "made",
                                        DesDirection::kEncode, kPassword, nullptr, nullptr)
                  .result,
              RunResult::kDone);
    const Bytes container = ReadFile(dir / "made");
    std::filesystem::remove(dir / "made");
    return container;
  }

  TempDir dir;
};

// A file and the same bytes on a stream read alike: every outcome, with its one text, and the
// bytes the sink got.
TEST_F(ContainerRead, FilesAndStreamsGiveTheSameOutcomes) {
  const Bytes plain = RandomBytes(300000, 1);
  const Bytes container = Container(plain);
  Bytes damaged = container;
  damaged.resize(20 + 1000);
  const Bytes plain_text = BytesOf("a letter, not a container");
  ASSERT_FALSE(IsDesContainer(plain_text));
  const struct {
    const char* label;
    Bytes bytes;
    const char* password;
    ReadResult result;
    std::string text;  // after "NAME"
    Bytes taken;
  } cases[] = {
      {"a container", container, kPassword, ReadResult::kDone, "", plain},
      {"the wrong password",
       container,
       "not the one",
       ReadResult::kWrongPassword,
       ": DES wrong password",
       {}},
      {"damaged", damaged, kPassword, ReadResult::kDamaged,
       ": the container is damaged: it holds 1000 of the 300000 bytes it records",
       Bytes(plain.begin(), plain.begin() + 1000)},
      {"no container",
       plain_text,
       kPassword,
       ReadResult::kNotAContainer,
       " is not a container",
       {}},
      {"empty", {}, kPassword, ReadResult::kNotAContainer, " is not a container", {}},
  };
  for (const auto& c : cases) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (stream ? ", a stream" : ", a file"));
      WriteFile(dir / "c", c.bytes);
      std::optional<Stream> pipe;
      if (stream) pipe.emplace(c.bytes);
      ContainerSource source = stream ? ContainerSource::OfStream(pipe->fd(), "the stream")
                                      : ContainerSource::OfFile(dir / "c");
      const std::string name = stream ? "the stream" : dir / "c";
      KeepingSink sink;
      const ReadOutcome examined = ExamineContainer(source, sink);
      EXPECT_EQ(examined.ok(), c.result != ReadResult::kNotAContainer);
      const ReadOutcome outcome =
          ReadContainer(testing_support::DefaultServices().ForRuns(), source, c.password, sink, 3);
      EXPECT_EQ(outcome.result, c.result);
      EXPECT_EQ(outcome.text, c.text.empty() ? "" : name + c.text);
      EXPECT_TRUE(sink.bytes == c.taken) << sink.bytes.size() << " bytes";
      EXPECT_TRUE(ReadFile(dir / "c") == c.bytes);
    }
  }
}

// Refused before anything is read: a file a run works on, and a sink that writes into the
// container itself.
TEST_F(ContainerRead, RefusesAFileARunHoldsAndASinkIntoTheContainer) {
  const Bytes container = Container(RandomBytes(1000, 2));
  WriteFile(dir / "c", container);
  std::filesystem::create_hard_link(dir / "c", dir / "other name");
  ContainerSource source = ContainerSource::OfFile(dir / "c");
  {
    const platform::FileLock run = testing_support::HoldAsAnotherRun(dir / "c");
    ASSERT_TRUE(run.held());
    KeepingSink sink;
    const ReadOutcome outcome =
        ReadContainer(testing_support::DefaultServices().ForRuns(), source, kPassword, sink, 1);
    EXPECT_EQ(outcome.result, ReadResult::kRefused);
    EXPECT_EQ(outcome.text, dir / "c" + ": another run is working on " + dir / "c");
  }
  for (const int flags : {O_WRONLY | O_APPEND, O_RDWR}) {
    platform::FileDescriptor into(::open((dir / "other name").c_str(), flags | O_CLOEXEC));
    StreamSink sink(testing_support::DefaultServices().files, into.get(), "standard output");
    EXPECT_EQ(ExamineContainer(source, sink).text,
              dir / "c" + ": standard output is this file itself");
    const ReadOutcome outcome =
        ReadContainer(testing_support::DefaultServices().ForRuns(), source, kPassword, sink, 1);
    EXPECT_EQ(outcome.result, ReadResult::kRefused);
  }
  EXPECT_EQ(ReadFile(dir / "c"), container);
}

// The comparison takes exactly the plain bytes, and says which way a stream is off and where
// it first differs.
TEST_F(ContainerRead, TheComparisonAcceptsExactlyThePlainBytes) {
  const Bytes plain = RandomBytes(3 << 20, 3);  // several chunks of the reading
  WriteFile(dir / "c", Container(plain));
  Bytes changed = plain;
  changed[2000000] ^= 1;
  Bytes longer = plain;
  longer.push_back('\n');
  const std::string of = " plain bytes of " + dir / "c";
  const struct {
    const char* label;
    Bytes stream;
    std::string says;  // after "standard input"; empty: accepted
  } cases[] = {
      {"equal", plain, ""},
      {"shorter", Bytes(plain.begin(), plain.begin() + 1234567),
       " ends after 1234567 bytes, short of the 3145728" + of},
      {"empty", {}, " ends after 0 bytes, short of the 3145728" + of},
      {"longer", longer, " goes on after the 3145728" + of},
      {"changed", changed, " differs from the" + of + " at byte 2000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Stream stream(c.stream);
    ComparingSink sink(stream.fd(), "standard input", dir / "c");
    ContainerSource source = ContainerSource::OfFile(dir / "c");
    const ReadOutcome outcome =
        ReadContainer(testing_support::DefaultServices().ForRuns(), source, kPassword, sink, 4);
    std::string said;
    if (outcome.result == ReadResult::kSinkFailed) {
      said = platform::Describe(*outcome.sink_failure);
    } else if (const platform::Status ended = sink.End(); !ended) {
      said = platform::Describe(ended.failure());
    }
    EXPECT_EQ(said, c.says.empty() ? "" : "standard input" + c.says);
  }
}

}  // namespace
}  // namespace filecrypt
