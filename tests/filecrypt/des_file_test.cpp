// The whole-file paths of the DES container, by chunks at their offsets and in order into a
// stream, against the container made and read block by block (the reference): the same bytes
// for every length, at every chunk boundary, on any number of threads, with every end rule.
#include "filecrypt/des_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "des/des_bulk.h"
#include "filecrypt/chunked_file.h"
#include "filecrypt/des_container.h"
#include "filecrypt/des_reader.h"
#include "platform/files.h"
#include "support/files.h"
#include "support/reference_container.h"
#include "support/test_services.h"

namespace filecrypt {
namespace {

using testing_support::Bytes;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr char kPassword[] = "chunk by chunk";

// How a run is cut up: the chunk size (0: the program's own) and the threads.
struct Layout {
  std::size_t chunk_size;
  unsigned threads;
};
constexpr Layout kLayouts[] = {{24, 1}, {24, 3}, {64, 4}, {0, 2}};

std::string Label(const Layout& layout, std::size_t size) {
  return "chunk " + std::to_string(layout.chunk_size) + ", " + std::to_string(layout.threads) +
         " threads, " + std::to_string(size) + " bytes";
}

class DesFile : public testing::Test {
 protected:
  void Use(const Layout& layout) {
    services.scheduler.chunk_size = layout.chunk_size;
    threads = layout.threads;
  }

  static Bytes EncodeByReference(const Bytes& plain) {
    return testing_support::ReferenceEncode(plain, kPassword);
  }

  static Bytes DecodeByReference(const Bytes& container) {
    return testing_support::ReferenceDecode(container, kPassword).value_or(Bytes{});
  }

  // Runs a whole-file procedure from input into a file that holds input beforehand, as the
  // workers rewrite a file in place, and cuts it at the length the procedure gives.
  template <class Procedure>
  Bytes ThroughFiles(const Bytes& input, Procedure procedure) {
    WriteFile(dir / "in", input);
    WriteFile(dir / "out", input);
    platform::FileDescriptor in(::open((dir / "in").c_str(), O_RDONLY));
    platform::FileDescriptor out(::open((dir / "out").c_str(), O_WRONLY));
    DesFiles files{in.get(), input.size(), dir / "in", out.get(), dir / "out"};
    files.threads = threads;
    std::uint64_t last_passes = 0;
    const DesFileOutcome outcome = procedure(files, [&](std::uint64_t passes) {
      EXPECT_GT(passes, last_passes);
      last_passes = passes;
    });
    EXPECT_TRUE(outcome.blocks.ok());
    EXPECT_TRUE(
        platform::FinishRewrite(services.ForRuns(), out.get(), outcome.output_length, dir / "out")
            .ok());
    passes = last_passes;
    return ReadFile(dir / "out");
  }

  Bytes EncodeByFile(const Bytes& plain) {
    DesMakeKey(kPassword, key);
    return ThroughFiles(plain, [&](const DesFiles& files, const DesPassProgress& progress) {
      DesHeader header;
      header.length = static_cast<std::uint32_t>(plain.size());
      return DesEncodeFile(services.ForRuns(), files, key, header, progress);
    });
  }

  Bytes DecodeByFile(const Bytes& container) {
    DesMakeKey(kPassword, key);
    DesHeader header;
    EXPECT_TRUE(DesReadHeader(container, header, key));
    return ThroughFiles(container, [&](const DesFiles& files, const DesPassProgress& progress) {
      return DesDecodeFile(services.ForRuns(), files, key, header.length, progress);
    });
  }

  // Decodes the container into a stream, as cat does; the header is tested first, and a
  // rejected one gives nothing. input_size, where given, is what the run takes the
  // container's size to be.
  Bytes DecodeToStream(const Bytes& container, std::optional<std::uint64_t> input_size = {}) {
    DesMakeKey(kPassword, key);
    DesHeader header;
    if (!DesReadHeader(container, header, key)) return {};
    WriteFile(dir / "in", container);
    platform::FileDescriptor in(::open((dir / "in").c_str(), O_RDONLY));
    platform::FileDescriptor out(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    DesStreamJob job;
    job.input_fd = in.get();
    job.input_size = input_size.value_or(container.size());
    job.input_name = dir / "in";
    job.length = header.length;
    StreamSink sink(services.files, out.get(), "the stream");
    job.sink = &sink;
    job.threads = threads;
    stream_outcome = DesDecodeToStream(services.ForRuns(), key, job);
    const Bytes written = ReadFile(dir / "out");
    EXPECT_EQ(stream_outcome.output_written, written.size());
    return written;
  }

  testing_support::TestServices services;
  TempDir dir;
  des::BulkKey key;                 // the run's own key
  unsigned threads = 0;             // of the layout in use
  std::uint64_t passes = 0;         // the last pass count that the last run reported
  DesStreamOutcome stream_outcome;  // the last stream run's
};

// The lengths of a run: every one up to 70, and those around the first chunk boundaries.
std::vector<std::size_t> LengthsFor(const Layout& layout) {
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 70; ++length) lengths.push_back(length);
  const std::size_t chunk = layout.chunk_size != 0 ? layout.chunk_size : 0;
  for (std::size_t boundary = chunk; chunk != 0 && boundary <= 3 * chunk; boundary += chunk)
    for (std::size_t length = boundary - 9; length <= boundary + 9; ++length)
      lengths.push_back(length);
  return lengths;
}

TEST_F(DesFile, EncodesAndDecodesEveryLengthAsTheReferenceDoes) {
  std::map<std::size_t, std::pair<Bytes, Bytes>> by_reference;  // plain and container by length
  for (const Layout& layout : kLayouts) {
    Use(layout);
    for (std::size_t length : LengthsFor(layout)) {
      SCOPED_TRACE(Label(layout, length));
      auto [known, added] = by_reference.try_emplace(length);
      auto& [plain, container] = known->second;
      if (added) {
        plain = RandomBytes(length, static_cast<std::uint32_t>(length));
        container = EncodeByReference(plain);
      }
      ASSERT_EQ(EncodeByFile(plain), container);
      // Every block, and one empty pass more when the data end on a block boundary.
      EXPECT_EQ(passes, length / 8 + 1);
      ASSERT_EQ(DecodeByFile(container), plain);
      EXPECT_EQ(passes, length / 8 + (length % 8 != 0) + 1);
      ASSERT_EQ(DecodeToStream(container), plain);
      EXPECT_TRUE(stream_outcome.ok());
    }
  }
}

TEST_F(DesFile, LargerFilesOnManyThreads) {
  const Bytes plain = RandomBytes(20001, 99);
  const Bytes container = EncodeByReference(plain);
  for (const Layout& layout : {Layout{1024, 7}, Layout{0, 0}}) {
    SCOPED_TRACE(Label(layout, plain.size()));
    Use(layout);
    ASSERT_EQ(EncodeByFile(plain), container);
    ASSERT_EQ(DecodeByFile(container), plain);
    ASSERT_EQ(DecodeToStream(container), plain);
  }
}

// Into a stream, the chunks go out in order however the threads finish them: chunks of one
// block on many threads, and the program's own chunks several times over (128 KiB for 64
// threads, 1 MiB for one), on the pool and on the calling thread alone. The containers come
// from the whole-file encoder, which is checked against the reference above.
TEST_F(DesFile, StreamGetsTheChunksInOrder) {
  const struct {
    Layout layout;
    std::size_t size;
  } cases[] = {{{8, 7}, 20001}, {{0, 64}, (std::size_t{1} << 20) + 13}, {{0, 1}, 1 << 21}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Label(c.layout, c.size));
    Use(c.layout);
    const Bytes plain = RandomBytes(c.size, static_cast<std::uint32_t>(c.size));
    ASSERT_EQ(DecodeToStream(EncodeByFile(plain)), plain);
    EXPECT_TRUE(stream_outcome.ok());
  }
}

// A stream that takes no more, or a container that ends before its size: what went before
// is out, whole, and nothing after it.
TEST_F(DesFile, StreamStopsAtTheFirstChunkThatFails) {
  const Bytes plain = RandomBytes(1000, 7);
  const Bytes container = EncodeByReference(plain);
  const auto prefix = [&](std::size_t bytes) {
    return Bytes(plain.begin(), plain.begin() + bytes);
  };
  Use({64, 3});
  for (int error : {EPIPE, EIO}) {
    SCOPED_TRACE(strerror(error));
    services.files.FailWrite(4, error);  // the fourth chunk
    EXPECT_EQ(DecodeToStream(container), prefix(3 * 64));
    EXPECT_EQ(stream_outcome.output_closed, error == EPIPE);
    EXPECT_EQ(stream_outcome.write_failure.has_value(), error != EPIPE);
    if (stream_outcome.write_failure) {
      EXPECT_EQ(stream_outcome.write_failure->error, EIO);
      EXPECT_EQ(stream_outcome.write_failure->what, "cannot write the stream");
    }
    EXPECT_FALSE(stream_outcome.read_failure);
  }
  // Taken for 64 bytes longer than it is, and recording them, the container's data end within
  // the chunk from 960 on.
  Bytes longer = container;
  longer[16] = 1064 & 0xFF;
  longer[17] = 1064 >> 8;
  EXPECT_EQ(DecodeToStream(longer, longer.size() + 64), prefix(960));
  ASSERT_TRUE(stream_outcome.read_failure);
  EXPECT_EQ(stream_outcome.read_failure->what, "cannot read " + dir / "in" + ": it ended early");
}

// A damaged container: cut short, even inside a block, or recording another length.
TEST_F(DesFile, DecodesDamagedContainersAsTheReferenceDoes) {
  const Bytes plain = RandomBytes(1000, 5);
  const Bytes container = EncodeByReference(plain);
  const auto with_length = [&](std::uint32_t length) {
    Bytes changed = container;
    for (int i = 0; i < 4; ++i) changed[16 + i] = (length >> (8 * i)) & 0xFF;
    return changed;
  };
  std::vector<std::pair<std::string, Bytes>> cases;
  for (std::size_t data : {0u, 1u, 7u, 8u, 9u, 95u, 96u, 97u, 500u, 999u})
    cases.emplace_back("cut to " + std::to_string(data) + " data bytes",
                       Bytes(container.begin(), container.begin() + 20 + data));
  for (std::uint32_t length : {0u, 1u, 95u, 96u, 97u, 999u, 1001u, 1007u, 1008u, 0xFFFFFFFFu})
    cases.emplace_back("length " + std::to_string(length), with_length(length));
  for (const Layout& layout : {Layout{24, 1}, Layout{32, 4}, Layout{96, 3}}) {
    Use(layout);
    for (const auto& [label, damaged] : cases) {
      SCOPED_TRACE(Label(layout, 0) + ", " + label);
      EXPECT_EQ(DecodeByFile(damaged), DecodeByReference(damaged));
      EXPECT_EQ(DecodeToStream(damaged), DecodeByReference(damaged));
      EXPECT_TRUE(stream_outcome.ok());
    }
  }
}

}  // namespace
}  // namespace filecrypt
