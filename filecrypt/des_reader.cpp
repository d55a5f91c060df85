#include "filecrypt/des_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "filecrypt/chunked_file.h"
#include "filecrypt/des_container.h"
#include "platform/files.h"

namespace filecrypt {
namespace {

// The pool's threads need little stack; the bytes they work on are in the ring.
constexpr std::size_t kPoolStackSize = std::size_t{512} << 10;
// The largest chunk, one write into the stream: large enough that a pipe's reader is woken
// seldom, small enough that every thread of the budget gets two.
constexpr std::size_t kLargestStreamChunk = std::size_t{1} << 20;

// How a run is cut up: chunks, the buffers of the ring, and the threads that decipher.
struct Layout {
  std::size_t chunk_size;
  std::size_t buffers;
  unsigned threads;  // 1: the calling thread deciphers and writes by turns
  std::uint64_t chunk_count;
};

// forced: the size of every chunk, where the scheduler decides it; 0 where it does not.
Layout LayoutFor(std::uint64_t output_size, unsigned requested, std::size_t forced) {
  requested = ThreadsFor(requested);
  Layout layout;
  // Two buffers for every thread: one it fills while the stream takes the other.
  layout.chunk_size =
      std::clamp(kBufferBudget / (2 * std::size_t{requested}) / kSmallestPiece * kSmallestPiece,
                 kSmallestPiece, kLargestStreamChunk);
  if (forced != 0) layout.chunk_size = forced;
  layout.chunk_count = (output_size + layout.chunk_size - 1) / layout.chunk_size;
  const std::size_t room = std::max<std::size_t>(kBufferBudget / layout.chunk_size, 2);
  layout.buffers = static_cast<std::size_t>(std::min<std::uint64_t>(
      std::min<std::size_t>(2 * std::size_t{requested}, room), layout.chunk_count));
  layout.threads = static_cast<unsigned>(std::min<std::size_t>(requested, layout.buffers));
  if (layout.threads <= 1) layout.buffers = std::min<std::size_t>(layout.buffers, 1);
  return layout;
}

// The state that the threads of one run share.
class StreamRun {
 public:
  StreamRun(const des::BulkKey& key, const DesStreamJob& job, std::uint64_t output_size,
            const Layout& layout)
      : key_(key),
        job_(job),
        output_size_(output_size),
        layout_(layout),
        ring_(layout.buffers, static_cast<std::size_t>(std::min<std::uint64_t>(
                                  layout.chunk_size, WholeBlocks(output_size)))),
        ready_(layout.buffers, 0),
        failures_(layout.buffers) {}

  // On a pool thread: deciphers chunks into free buffers until none is left or the run halts.
  void Decipher() {
    std::unique_lock lock(mutex_);
    for (;;) {
      freed_.wait(lock, [&] {
        return halted_ || next_ == layout_.chunk_count || next_ < written_ + layout_.buffers;
      });
      if (halted_ || next_ == layout_.chunk_count) return;
      const std::uint64_t index = next_++;
      lock.unlock();
      std::optional<platform::Failure> failure = Fill(index);
      lock.lock();
      const std::size_t buffer = BufferOf(index);
      failures_[buffer] = std::move(failure);
      ready_[buffer] = index + 1;
      filled_.notify_one();
    }
  }

  // On the calling thread: writes the chunks out in order, each once it is deciphered (by the
  // pool, or here when pooled is false), until all are out or one fails.
  DesStreamOutcome WriteOut(bool pooled) {
    DesStreamOutcome outcome;
    for (std::uint64_t index = 0; index < layout_.chunk_count; ++index) {
      std::optional<platform::Failure> failure = pooled ? Await(index) : Fill(index);
      if (failure) {
        outcome.read_failure = std::move(failure);
        break;
      }
      const std::span<std::uint8_t> plain = Chunk(index);
      if (platform::Status written = job_.sink->Take(plain); !written) {
        if (written.failure().error == EPIPE)
          outcome.output_closed = true;
        else
          outcome.write_failure = written.failure();
        break;
      }
      outcome.output_written += plain.size();
      std::lock_guard lock(mutex_);
      ready_[BufferOf(index)] = 0;
      written_ = index + 1;
      freed_.notify_one();  // room for one more chunk
    }
    std::lock_guard lock(mutex_);
    halted_ = true;
    freed_.notify_all();
    return outcome;
  }

 private:
  std::size_t BufferOf(std::uint64_t index) const {
    return static_cast<std::size_t>(index % layout_.buffers);
  }

  std::uint64_t ChunkStart(std::uint64_t index) const { return index * layout_.chunk_size; }
  std::uint64_t ChunkEnd(std::uint64_t index) const {
    return std::min(ChunkStart(index) + layout_.chunk_size, output_size_);
  }

  // The plain bytes of the chunk, in its buffer; a last block cut at the recorded length.
  std::span<std::uint8_t> Chunk(std::uint64_t index) {
    return ring_.At(BufferOf(index), kDesHeaderSize + ChunkStart(index),
                    static_cast<std::size_t>(ChunkEnd(index) - ChunkStart(index)));
  }

  std::optional<platform::Failure> Await(std::uint64_t index) {
    std::unique_lock lock(mutex_);
    const std::size_t buffer = BufferOf(index);
    filled_.wait(lock, [&] { return ready_[buffer] == index + 1; });
    return std::exchange(failures_[buffer], std::nullopt);
  }

  // Reads and deciphers the chunk into its buffer, piece by piece while the bytes are in the
  // processor's cache; the last block is filled up with zeros.
  std::optional<platform::Failure> Fill(std::uint64_t index) {
    const std::uint64_t data_size = job_.input_size - kDesHeaderSize;
    const std::uint64_t start = ChunkStart(index);
    const std::uint64_t end = ChunkEnd(index);
    const std::span<std::uint8_t> buffer =
        ring_.At(BufferOf(index), kDesHeaderSize + start,
                 static_cast<std::size_t>(WholeBlocks(end - start)));
    for (std::uint64_t piece = start; piece < end; piece += kLargestPiece) {
      const auto block_bytes =
          static_cast<std::size_t>(WholeBlocks(std::min(piece + kLargestPiece, end) - piece));
      const auto read_size =
          static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes, data_size - piece));
      const std::span<std::uint8_t> bytes =
          buffer.subspan(static_cast<std::size_t>(piece - start), block_bytes);
      platform::Result<std::size_t> read = platform::ReadAt(
          job_.input_fd, bytes.first(read_size), kDesHeaderSize + piece, job_.input_name);
      if (!read) return read.failure();
      if (*read != read_size)
        return platform::Failure{0, "cannot read " + job_.input_name + ": it ended early"};
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(read_size), bytes.end(),
                std::uint8_t{0});
      des::DecryptBlocks(key_, bytes, bytes);
    }
    return std::nullopt;
  }

  const des::BulkKey& key_;
  const DesStreamJob& job_;
  const std::uint64_t output_size_;
  const Layout layout_;
  PieceMemory ring_;  // a buffer for each chunk on its way out

  std::mutex mutex_;
  std::condition_variable filled_;  // a chunk is ready in its buffer
  std::condition_variable freed_;   // a buffer went out, or the run halted
  std::uint64_t next_ = 0;          // the next chunk to decipher
  std::uint64_t written_ = 0;       // the chunks that went out
  bool halted_ = false;
  std::vector<std::uint64_t> ready_;  // by buffer: 1 + the chunk deciphered in it, or 0
  std::vector<std::optional<platform::Failure>> failures_;  // by buffer: why it holds no chunk
};

}  // namespace

platform::Status StreamSink::Take(std::span<const std::uint8_t> plain) {
  return platform::Write(files_, fd_, plain, name_);
}

std::optional<platform::FileId> StreamSink::Into() const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return platform::IdOfOpenFile(fd_);
}

DesStreamOutcome DesDecodeToStream(const platform::RunServices& services, const des::BulkKey& key,
                                   const DesStreamJob& job) {
  const std::uint64_t output_size = DesDecodedLength(job.input_size, job.length);
  job.sink->Expect(output_size);
  if (output_size == 0) return {};
  const Layout layout = LayoutFor(output_size, job.threads, services.scheduler.ChunkSize());
  StreamRun run(key, job, output_size, layout);
  std::vector<platform::Thread> pool;
  if (layout.threads > 1) {
    for (unsigned i = 0; i < layout.threads; ++i) {
      platform::Result<platform::Thread> thread =
          services.scheduler.Start(kPoolStackSize, [&run] { run.Decipher(); });
      if (!thread) break;  // fewer threads do the same work
      pool.push_back(std::move(*thread));
    }
  }
  DesStreamOutcome outcome = run.WriteOut(!pool.empty());
  pool.clear();  // joins them
  return outcome;
}

}  // namespace filecrypt
