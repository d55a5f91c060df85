// A container's plain bytes into a stream (a pipe, a terminal), with no byte of them on the
// disk: a stream has no offsets to write chunks at, so a pool of threads reads and deciphers
// chunks into a ring of buffers and the calling thread writes them out strictly in order. The
// ring is bounded, whatever the file's size; a thread that runs ahead of the stream waits for
// a buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "des/des_bulk.h"
#include "platform/files.h"
#include "platform/result.h"
#include "platform/run_services.h"

namespace filecrypt {

// Where a container's plain bytes go, in order.
class PlainSink {
 public:
  virtual ~PlainSink() = default;
  // Told once, before the first bytes, how many the container is to give.
  virtual void Expect(std::uint64_t plain_bytes) { static_cast<void>(plain_bytes); }
  // Takes the next plain bytes. A failure ends the decoding there; EPIPE as its error says
  // that the reader of the sink went away.
  virtual platform::Status Take(std::span<const std::uint8_t> plain) = 0;
  // The file that the bytes go into, where they go into a regular file: a container is never
  // read into itself.
  virtual std::optional<platform::FileId> Into() const { return std::nullopt; }
  // What the sink is, for messages ("standard output").
  virtual const std::string& name() const = 0;
};

// The bytes written into a stream at its position (a pipe, a terminal, a file), as
// platform::Write writes them through files.
class StreamSink final : public PlainSink {
 public:
  StreamSink(platform::FileServices& files, int fd, std::string name)
      : files_(files), fd_(fd), name_(std::move(name)) {}
  platform::Status Take(std::span<const std::uint8_t> plain) override;
  std::optional<platform::FileId> Into() const override;
  const std::string& name() const override { return name_; }

 private:
  platform::FileServices& files_;
  int fd_;
  std::string name_;
};

struct DesStreamJob {
  int input_fd = -1;             // the container, its data blocks read from offset 20 on
  std::uint64_t input_size = 0;  // the container's size, its header included
  std::string input_name;        // for messages
  std::uint32_t length = 0;      // the plain length its header records
  PlainSink* sink = nullptr;     // takes the plain bytes, in order
  unsigned threads = 1;          // as ThreadsFor takes them: 0 is one for each processor
};

struct DesStreamOutcome {
  std::optional<platform::Failure> read_failure;   // the container could not be read whole
  std::optional<platform::Failure> write_failure;  // the sink took no more, not by EPIPE
  bool output_closed = false;        // the sink's reader went away (EPIPE): nothing more goes out
  std::uint64_t output_written = 0;  // what the sink took, from the first plain byte on
  bool ok() const { return !read_failure && !write_failure && !output_closed; }
};

// Gives the plain bytes of the container, deciphered under key, to the sink: ending at the
// recorded length, every block whole where the data end before it.
// It stops at the first chunk that cannot be read or taken, after all before it went out.
// Its threads come from services.
DesStreamOutcome DesDecodeToStream(const platform::RunServices& services, const des::BulkKey& key,
                                   const DesStreamJob& job);

}  // namespace filecrypt
