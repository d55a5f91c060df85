// A container's plain bytes into a sink, in order, with no byte of them on the disk: standard
// output for vexlan-cli cat, a comparison with a stream for vexlan-cli verify. One call decides
// for both: the container read under the reader's lock (or from a stream, once), recognised by
// the rule of detect, its password tested on its header, its blocks deciphered each by itself
// and ending at the recorded length; and each refusal has its one text here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "filecrypt/chunked_file.h"
#include "filecrypt/des_container.h"
#include "filecrypt/des_reader.h"
#include "platform/result.h"

namespace filecrypt {

// Where a container is read from.
class ContainerSource {
 public:
  // The file at path, opened under the reader's lock for each look at it: what is read of it
  // is what it holds then.
  static ContainerSource OfFile(std::string path);
  // The stream open as fd, from its next byte on (standard input, a pipe): read once, its first
  // bytes kept from the first look for the reading that follows. name is for messages.
  static ContainerSource OfStream(int fd, std::string name);

  const std::string& name() const { return name_; }
  bool is_stream() const { return stream_fd_ >= 0; }
  int stream_fd() const { return stream_fd_; }

  // A stream's first bytes, as many as a header holds (fewer where it ends before), read at
  // the first call.
  platform::Result<std::span<const std::uint8_t>> StreamStart();

 private:
  std::string name_;
  int stream_fd_ = -1;
  bool start_read_ = false;
  std::array<std::uint8_t, kDesHeaderSize> start_{};
  std::size_t start_count_ = 0;
};

enum class ReadResult {
  kDone,           // every plain byte the container records went into the sink
  kRefused,        // not read: not there, no regular file, a run works on it, or the sink is it
  kNotAContainer,  // by the recognition rule
  kWrongPassword,  // its header does not open under the password
  kDamaged,        // cut short: the bytes it holds went into the sink
  kReadFailed,     // a read failed midway: the bytes before it went into the sink
  kSinkFailed,     // the sink took no more
};

struct ReadOutcome {
  ReadResult result = ReadResult::kRefused;
  // What was wrong, naming the container: empty when it was done or the sink failed.
  std::string text;
  // kSinkFailed: why the sink took no more (EPIPE as its error: the sink's reader went away).
  std::optional<platform::Failure> sink_failure;
  bool ok() const { return result == ReadResult::kDone; }
};

// Whether source can be read into sink, before a password is asked for: kDone when it is a
// container that can, and otherwise the refusal. A stream's first bytes are read here.
ReadOutcome ExamineContainer(ContainerSource& source, const PlainSink& sink);

// Decodes source under password into sink, on up to threads threads (as ThreadsFor takes
// them; a stream takes one) that services give, after the examination of ExamineContainer once
// more.
ReadOutcome ReadContainer(const platform::RunServices& services, ContainerSource& source,
                          std::string_view password, PlainSink& sink, unsigned threads);

// A sink that compares the plain bytes with a stream (vexlan-cli verify): the stream must hold
// exactly them, no fewer and no more. Each failure says which and where they first differ.
class ComparingSink final : public PlainSink {
 public:
  // The stream open as fd, called name, compared with the plain bytes of container.
  ComparingSink(int fd, std::string name, std::string container);

  void Expect(std::uint64_t plain_bytes) override { expected_ = plain_bytes; }
  platform::Status Take(std::span<const std::uint8_t> plain) override;
  const std::string& name() const override { return name_; }
  // Once the container gave all its bytes: the stream must end there too.
  platform::Status End();

 private:
  int fd_;
  std::string name_, container_;
  std::uint64_t expected_ = 0;
  std::uint64_t compared_ = 0;  // equal so far
  PieceMemory buffer_;          // the stream's bytes: the plain text of a new file, wiped
};

}  // namespace filecrypt
