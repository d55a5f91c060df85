#include "filecrypt/container_read.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "filecrypt/recovery.h"
#include "filecrypt/texts.h"
#include "platform/secret_memory.h"

namespace filecrypt {
namespace {

// The key of a reading, for its threads: made in place in locked pages of its own, and wiped
// with them when it goes.
using RunKey = platform::SecretBox<des::BulkKey>;

// What one read of a stream takes, and one take of the sink gets, when the container is a stream.
constexpr std::size_t kStreamChunk = std::size_t{1} << 20;

// Reads into bytes from the stream open as fd until they are full or it ends; the count.
platform::Result<std::size_t> ReadFromStream(int fd, std::span<std::uint8_t> bytes,
                                             const std::string& name) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (count < 0) return platform::FailureFromErrno("cannot read " + name);
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  return done;
}

ReadOutcome Refused(const std::string& name, const std::string& cause) {
  return {ReadResult::kRefused, name + ": " + cause, std::nullopt};
}

// A container open for a reading: its file under the reader's lock (not for a stream), and its
// first bytes.
struct Opened {
  std::optional<ReadableFile> file;
  std::array<std::uint8_t, kDesHeaderSize> first{};
  std::size_t first_count = 0;
  std::span<const std::uint8_t> first_bytes() const { return std::span(first).first(first_count); }
};

// Opens source for a reading into sink: done, with opened filled in, when it is a container that
// may be read into sink; otherwise the refusal.
ReadOutcome Open(ContainerSource& source, const PlainSink& sink, Opened& opened) {
  const std::string& name = source.name();
  std::optional<platform::FileId> source_id;
  if (source.is_stream()) {
    platform::Result<std::span<const std::uint8_t>> start = source.StreamStart();
    if (!start) return Refused(name, platform::Describe(start.failure()));
    opened.first_count = start->size();
    std::copy(start->begin(), start->end(), opened.first.begin());
    source_id = platform::IdOfOpenFile(source.stream_fd());
  } else {
    platform::Result<ReadableFile> readable = OpenForReading(name);
    if (!readable) return Refused(name, platform::Describe(readable.failure()));
    const platform::RegularFile& file = readable->file;
    platform::Result<std::size_t> read =
        platform::ReadAt(file.fd.get(), opened.first, 0, file.path);
    if (!read) return Refused(name, platform::Describe(read.failure()));
    opened.first_count = *read;
    source_id = platform::FileId{file.device, file.inode};
    opened.file = std::move(*readable);
  }
  // Written into itself, a container would be lost as it is read.
  if (const std::optional<platform::FileId> into = sink.Into(); into && into == source_id)
    return Refused(name, sink.name() + " is this file itself");
  if (!IsDesContainer(opened.first_bytes()))
    return {ReadResult::kNotAContainer, NotAContainerText(name), std::nullopt};
  return {ReadResult::kDone, "", std::nullopt};
}

// How a decoding into the sink ended, as a reading's outcome. holds, for a file, is what it
// decodes to: a container that is damaged says so first, whatever the sink made of its bytes.
ReadOutcome Ended(const std::string& name, const DesStreamOutcome& decoded, std::uint32_t length,
                  std::optional<std::uint64_t> holds = std::nullopt) {
  if (decoded.read_failure)
    return {ReadResult::kReadFailed, name + ": " + platform::Describe(*decoded.read_failure),
            std::nullopt};
  if (std::optional<std::string> damage = holds ? DesDamage(*holds, length) : std::nullopt)
    return {ReadResult::kDamaged, name + ": " + *damage, std::nullopt};
  if (decoded.output_closed)
    return {ReadResult::kSinkFailed, "", platform::Failure{EPIPE, "the reader went away"}};
  if (decoded.write_failure) return {ReadResult::kSinkFailed, "", decoded.write_failure};
  if (std::optional<std::string> damage = DesDamage(decoded.output_written, length))
    return {ReadResult::kDamaged, name + ": " + *damage, std::nullopt};
  return {ReadResult::kDone, "", std::nullopt};
}

// The data blocks of a container in a stream, after its header: read and deciphered in order, a
// piece at a time, the plain bytes ending at the recorded length where the blocks reach it.
DesStreamOutcome DesDecodeStream(ContainerSource& source, const des::BulkKey& key,
                                 std::uint32_t length, PlainSink& sink) {
  sink.Expect(length);
  PieceMemory buffer(1, kStreamChunk);
  DesStreamOutcome outcome;
  std::uint64_t remaining = length;
  while (remaining > 0) {
    const std::span<std::uint8_t> piece = buffer.At(0, 0, kStreamChunk);
    platform::Result<std::size_t> read = ReadFromStream(source.stream_fd(), piece, source.name());
    if (!read) {
      outcome.read_failure = read.failure();
      break;
    }
    if (*read == 0) break;
    // A short last piece is filled up with zeros and deciphered as a whole block.
    const auto whole = static_cast<std::size_t>(WholeBlocks(*read));
    std::fill(piece.begin() + static_cast<std::ptrdiff_t>(*read),
              piece.begin() + static_cast<std::ptrdiff_t>(whole), std::uint8_t{0});
    des::DecryptBlocks(key, piece.first(whole), piece.first(whole));
    const auto plain = static_cast<std::size_t>(std::min<std::uint64_t>(whole, remaining));
    if (platform::Status taken = sink.Take(piece.first(plain)); !taken) {
      if (taken.failure().error == EPIPE)
        outcome.output_closed = true;
      else
        outcome.write_failure = taken.failure();
      break;
    }
    outcome.output_written += plain;
    remaining -= plain;
    if (*read < piece.size()) break;  // the stream ended
  }
  return outcome;
}

}  // namespace

ContainerSource ContainerSource::OfFile(std::string path) {
  ContainerSource source;
  source.name_ = std::move(path);
  return source;
}

ContainerSource ContainerSource::OfStream(int fd, std::string name) {
  ContainerSource source;
  source.name_ = std::move(name);
  source.stream_fd_ = fd;
  return source;
}

platform::Result<std::span<const std::uint8_t>> ContainerSource::StreamStart() {
  if (!start_read_) {
    platform::Result<std::size_t> read = ReadFromStream(stream_fd_, start_, name_);
    if (!read) return read.failure();
    start_count_ = *read;
    start_read_ = true;
  }
  return std::span<const std::uint8_t>(start_).first(start_count_);
}

ReadOutcome ExamineContainer(ContainerSource& source, const PlainSink& sink) {
  Opened opened;
  return Open(source, sink, opened);
}

ReadOutcome ReadContainer(const platform::RunServices& services, ContainerSource& source,
                          std::string_view password, PlainSink& sink, unsigned threads) {
  Opened opened;
  if (ReadOutcome examined = Open(source, sink, opened); !examined.ok()) return examined;
  RunKey key(services.secret_pages);
  DesMakeKey(password, key.get());
  DesHeader header;
  if (!DesReadHeader(opened.first_bytes(), header, key.get()))
    return {ReadResult::kWrongPassword, source.name() + ": " + std::string(kWrongPassword),
            std::nullopt};
  if (source.is_stream())
    return Ended(source.name(), DesDecodeStream(source, key.get(), header.length, sink),
                 header.length);
  const platform::RegularFile& file = opened.file->file;
  DesStreamJob job;
  job.input_fd = file.fd.get();
  job.input_size = file.size;
  job.input_name = file.path;
  job.length = header.length;
  job.sink = &sink;
  job.threads = threads;
  return Ended(source.name(), DesDecodeToStream(services, key.get(), job), header.length,
               DesDecodedLength(file.size, header.length));
}

ComparingSink::ComparingSink(int fd, std::string name, std::string container)
    : fd_(fd), name_(std::move(name)), container_(std::move(container)), buffer_(1, kStreamChunk) {}

platform::Status ComparingSink::Take(std::span<const std::uint8_t> plain) {
  while (!plain.empty()) {
    const std::span<std::uint8_t> stream = buffer_.At(0, 0, std::min(plain.size(), kStreamChunk));
    platform::Result<std::size_t> read = ReadFromStream(fd_, stream, name_);
    if (!read) return read.failure();
    const auto differ = std::mismatch(
        stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(*read), plain.begin());
    const auto equal = static_cast<std::uint64_t>(differ.first - stream.begin());
    if (equal < *read)
      return platform::Failure{0, name_ + " differs from the plain bytes of " + container_ +
                                      " at byte " + std::to_string(compared_ + equal + 1)};
    compared_ += *read;
    if (*read < stream.size())
      return platform::Failure{0, name_ + " ends after " + std::to_string(compared_) +
                                      " bytes, short of the " + std::to_string(expected_) +
                                      " plain bytes of " + container_};
    plain = plain.subspan(*read);
  }
  return platform::Ok();
}

platform::Status ComparingSink::End() {
  std::array<std::uint8_t, 1> more{};
  platform::Result<std::size_t> read = ReadFromStream(fd_, more, name_);
  if (!read) return read.failure();
  if (*read != 0)
    return platform::Failure{0, name_ + " goes on after the " + std::to_string(compared_) +
                                    " plain bytes of " + container_};
  return platform::Ok();
}

}  // namespace filecrypt
