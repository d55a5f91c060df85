#include "filecrypt/chunked_file.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/files.h"

namespace filecrypt {

namespace {

// The pool's threads need little stack; the bytes they work on are in their piece buffer.
constexpr std::size_t kPoolStackSize = std::size_t{512} << 10;

// A stop is seen after at most this many bytes through the transform, however slow it is.
constexpr std::size_t kStopCheckBytes = std::size_t{16} << 10;

// A thread's two piece buffers, for what it reads and what it writes, allocated when it takes
// its first chunk.
class PieceBuffers {
 public:
  explicit PieceBuffers(std::size_t size) : size_(size) {}

  std::span<std::uint8_t> Input(std::uint64_t file_offset) { return At(0, file_offset); }
  std::span<std::uint8_t> Output(std::uint64_t file_offset) { return At(1, file_offset); }

 private:
  std::span<std::uint8_t> At(std::size_t which, std::uint64_t file_offset) {
    if (!memory_) memory_ = std::make_unique<PieceMemory>(2, size_);
    return memory_->At(which, file_offset, size_);
  }

  std::size_t size_;
  std::unique_ptr<PieceMemory> memory_;
};

// How a run is cut up: chunks for the threads, pieces within them.
struct Layout {
  std::size_t chunk_size;
  std::size_t piece_size;
  unsigned threads;
  std::uint64_t chunk_count;
};

// forced: the size of every chunk, where the scheduler decides it; 0 where it does not.
Layout LayoutFor(std::uint64_t output_size, unsigned threads, std::size_t budget,
                 std::size_t forced) {
  const auto requested = static_cast<unsigned>(std::min<std::size_t>(
      ThreadsFor(threads), std::max<std::size_t>(budget / 2 / kSmallestPiece, 1)));
  Layout layout;
  // Two buffers of a piece each for every thread.
  layout.piece_size = std::clamp(budget / 2 / requested / kSmallestPiece * kSmallestPiece,
                                 kSmallestPiece, kLargestPiece);
  // At least two chunks for each thread, so that a thread that is done early finds more work.
  const std::uint64_t share = output_size / (2 * std::uint64_t{requested}) + 1;
  const std::uint64_t whole_pieces = (share + layout.piece_size - 1) / layout.piece_size;
  layout.chunk_size = static_cast<std::size_t>(
      std::min<std::uint64_t>(whole_pieces * layout.piece_size, kLargestChunk));
  if (forced != 0) {
    layout.chunk_size = forced;
    layout.piece_size = std::min(layout.piece_size, forced);
  }
  layout.chunk_count = (output_size + layout.chunk_size - 1) / layout.chunk_size;
  layout.threads = static_cast<unsigned>(std::min<std::uint64_t>(requested, layout.chunk_count));
  return layout;
}

// The state that the threads of one run share.
class Run {
 public:
  Run(const platform::RunServices& services, const BlockFileJob& job, const Layout& layout)
      : services_(services), job_(job), layout_(layout), done_(layout.chunk_count, false) {}

  // Takes chunks and works them until none is left or the run stops. on_chunk runs after each
  // chunk.
  void Work(const std::function<void()>& on_chunk) {
    // No bigger than the output needs: a small file takes a small buffer.
    PieceBuffers buffers(static_cast<std::size_t>(
        std::min<std::uint64_t>(layout_.piece_size, WholeBlocks(job_.output_size))));
    for (;;) {
      if (SeesStop()) return;
      const std::uint64_t index = next_.fetch_add(1);
      if (index >= layout_.chunk_count) return;
      if (!Finish(index, Transform(index, buffers))) return;
      if (on_chunk) on_chunk();
    }
  }

  // Called by a pool thread at its end.
  void ThreadEnded() {
    std::lock_guard lock(mutex_);
    ++threads_ended_;
    changed_.notify_all();
  }

  // Reports progress on the calling thread until threads of the pool have ended.
  void ReportUntilEnded(unsigned threads, const BlockProgress& progress) {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return prefix_ != reported_ || threads_ended_ == threads; });
      if (prefix_ == reported_) return;
      const std::uint64_t prefix = reported_ = prefix_;
      lock.unlock();
      Report(prefix, progress);
      lock.lock();
    }
  }

  // Reports the blocks done if they have grown since the last report.
  void ReportNow(const BlockProgress& progress) {
    std::unique_lock lock(mutex_);
    if (prefix_ == reported_) return;
    const std::uint64_t prefix = reported_ = prefix_;
    lock.unlock();
    Report(prefix, progress);
  }

  BlockFileOutcome Outcome() {
    std::lock_guard lock(mutex_);
    outcome_.stopped = stopped_;
    outcome_.output_written = std::min(prefix_ * layout_.chunk_size, job_.output_size);
    return outcome_;
  }

 private:
  enum class Step { kReading, kWriting, kStopped };
  struct ChunkFailure {
    Step step;
    platform::Failure failure;
  };

  bool SeesStop() {
    if (job_.cancel != nullptr && job_.cancel->load()) {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      halt_.store(true);
    }
    return halt_.load();
  }

  // Works one chunk piece by piece; nullopt when it was done whole.
  std::optional<ChunkFailure> Transform(std::uint64_t index, PieceBuffers& buffers) {
    const std::uint64_t chunk_start = index * layout_.chunk_size;
    const std::uint64_t chunk_end = std::min(chunk_start + layout_.chunk_size, job_.output_size);
    for (std::uint64_t start = chunk_start; start < chunk_end; start += layout_.piece_size) {
      if (start != chunk_start && SeesStop()) return ChunkFailure{Step::kStopped, {}};
      const std::uint64_t piece_end = std::min(start + layout_.piece_size, chunk_end);
      const auto block_bytes = static_cast<std::size_t>(WholeBlocks(piece_end - start));
      // Only the input that gives output is read; the last block is filled up with zeros.
      const auto read_size =
          static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes, job_.input_size - start));
      const std::span<std::uint8_t> input = buffers.Input(job_.input_offset + start);
      const std::span<std::uint8_t> output = buffers.Output(job_.output_offset + start);
      platform::Result<std::size_t> read = platform::ReadAt(
          job_.input_fd, input.first(read_size), job_.input_offset + start, job_.input_name);
      if (!read) return ChunkFailure{Step::kReading, read.failure()};
      if (*read != read_size)
        return ChunkFailure{Step::kReading,
                            {0, "cannot read " + job_.input_name + ": it ended early"}};
      std::fill(input.begin() + static_cast<std::ptrdiff_t>(read_size),
                input.begin() + static_cast<std::ptrdiff_t>(block_bytes), std::uint8_t{0});
      for (std::size_t at = 0; at < block_bytes; at += kStopCheckBytes) {
        if (at != 0 && SeesStop()) return ChunkFailure{Step::kStopped, {}};
        const std::size_t count = std::min(kStopCheckBytes, block_bytes - at);
        job_.transform(input.subspan(at, count), output.subspan(at, count));
      }
      platform::Status written =
          platform::WriteAt(services_.files, job_.output_fd,
                            output.first(static_cast<std::size_t>(piece_end - start)),
                            job_.output_offset + start, job_.output_name);
      if (!written) return ChunkFailure{Step::kWriting, written.failure()};
    }
    return std::nullopt;
  }

  // Records the chunk's end; false when the run is to stop.
  bool Finish(std::uint64_t index, std::optional<ChunkFailure> failed) {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
    if (failed) {
      if (failed->step == Step::kStopped) {
        stopped_ = true;
      } else if (!outcome_.read_failure && !outcome_.write_failure) {
        auto& first =
            failed->step == Step::kReading ? outcome_.read_failure : outcome_.write_failure;
        first = std::move(failed->failure);
      }
      halt_.store(true);
      return false;
    }
    done_[index] = true;
    while (prefix_ < layout_.chunk_count && done_[prefix_]) ++prefix_;
    return true;
  }

  // The input blocks that the chunks of prefix stand for: once all are done, every block of
  // the input, those past the output's end included.
  void Report(std::uint64_t prefix, const BlockProgress& progress) const {
    if (!progress) return;
    const std::uint64_t bytes = prefix == layout_.chunk_count
                                    ? job_.input_size
                                    : std::min(prefix * layout_.chunk_size, job_.input_size);
    progress(WholeBlocks(bytes) / kBlockSize);
  }

  const platform::RunServices& services_;
  const BlockFileJob& job_;
  const Layout layout_;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<bool> halt_{false};  // a failure or a stop: take no more chunks

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> done_;
  std::uint64_t prefix_ = 0;  // chunks done without a gap from the first
  std::uint64_t reported_ = 0;
  unsigned threads_ended_ = 0;
  bool stopped_ = false;
  BlockFileOutcome outcome_;
};

}  // namespace

unsigned ThreadsFor(unsigned requested) {
  if (requested != 0) return requested;
  // Asked once: the system reads it from a file each time, a cost for every small file.
  static const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  return processors > 0 ? static_cast<unsigned>(processors) : 1;
}

PieceMemory::PieceMemory(std::size_t count, std::size_t size)
    : stride_((size + 2 * kLine - 1) / kLine * kLine),
      total_(count * stride_),
      bytes_(new (std::align_val_t{kLine}) std::uint8_t[total_]) {}

PieceMemory::~PieceMemory() {
  explicit_bzero(bytes_.get(), total_);
}

std::span<std::uint8_t> PieceMemory::At(std::size_t which, std::uint64_t file_offset,
                                        std::size_t size) {
  return {bytes_.get() + which * stride_ + file_offset % kLine, size};
}

void PieceMemory::AlignedDelete::operator()(std::uint8_t* bytes) const {
  ::operator delete[](bytes, std::align_val_t{kLine});
}

std::size_t LargestChunk(platform::Scheduler& scheduler) {
  const std::size_t forced = scheduler.ChunkSize();
  return forced != 0 ? forced : kLargestChunk;
}

BlockFileOutcome RunBlockFile(const platform::RunServices& services, const BlockFileJob& job,
                              const BlockProgress& progress) {
  const Layout layout =
      LayoutFor(job.output_size, job.threads, job.buffer_budget, services.scheduler.ChunkSize());
  Run run(services, job, layout);
  std::vector<platform::Thread> pool;
  if (layout.threads > 1) {
    for (unsigned i = 0; i < layout.threads; ++i) {
      platform::Result<platform::Thread> thread = services.scheduler.Start(kPoolStackSize, [&run] {
        run.Work({});
        run.ThreadEnded();
      });
      if (!thread) break;  // fewer threads do the same work
      pool.push_back(std::move(*thread));
    }
  }
  if (pool.empty()) {
    // One thread: the calling one works every chunk and reports after each.
    run.Work([&] { run.ReportNow(progress); });
  } else {
    run.ReportUntilEnded(static_cast<unsigned>(pool.size()), progress);
    pool.clear();  // joins them
  }
  run.ReportNow(progress);
  BlockFileOutcome outcome = run.Outcome();
  // A run without output still went through every input block.
  if (outcome.ok() && progress && layout.chunk_count == 0)
    progress(WholeBlocks(job.input_size) / kBlockSize);
  return outcome;
}

}  // namespace filecrypt
