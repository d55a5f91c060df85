// Whole files through a block cipher at the speed of the page cache: the input is cut into
// chunks of a few MiB, and a small pool of threads reads, transforms and writes each chunk at
// its own offset (the offset of every output block is known in advance), so memory stays
// bounded and no thread waits for another's order. Used by the runs of both ciphers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/result.h"
#include "platform/run_services.h"

namespace filecrypt {

// Both ciphers work on blocks of 8 bytes.
inline constexpr std::size_t kBlockSize = 8;

// The bytes of the whole blocks that hold bytes bytes, the last one filled up.
constexpr std::uint64_t WholeBlocks(std::uint64_t bytes) {
  return (bytes + kBlockSize - 1) / kBlockSize * kBlockSize;
}

// The threads that a run which asks for requested gets: requested, or one for each processor
// when it asks for 0.
unsigned ThreadsFor(unsigned requested);

// The largest chunk: the piece of the file that one thread takes at a time. Smaller files are
// cut into smaller chunks, so that every thread gets some.
inline constexpr std::size_t kLargestChunk = std::size_t{4} << 20;
// A thread goes through its chunk in pieces of at most this size, read, transformed and written
// in buffers that stay in the processor's cache; a stop is seen within a piece.
inline constexpr std::size_t kLargestPiece = std::size_t{256} << 10;
inline constexpr std::size_t kSmallestPiece = std::size_t{64} << 10;
// What the buffers of all threads of a run may hold together, whatever the number of threads:
// more threads get smaller pieces, and no more threads run than the budget has room for. Runs
// on several files at once share it.
inline constexpr std::size_t kBufferBudget = std::size_t{16} << 20;

// The largest chunk that runs cut files into: kLargestChunk, or the size of every chunk where
// the scheduler decides it.
std::size_t LargestChunk(platform::Scheduler& scheduler);

// Buffers for pieces of files, count of them with room for size bytes each, wiped when they
// go (the bytes of a file, plain or enciphered, do not stay behind in freed memory). A piece
// sits at the same place within a cache line as its bytes within the file's pages: the kernel
// copies between the page cache and a buffer several times faster when the two agree (a
// container's blocks are 20 bytes off in it, not in its plain file).
class PieceMemory {
 public:
  PieceMemory(std::size_t count, std::size_t size);
  ~PieceMemory();
  PieceMemory(const PieceMemory&) = delete;
  PieceMemory& operator=(const PieceMemory&) = delete;

  // The size bytes (at most the size given above) of buffer which for a piece at file_offset.
  std::span<std::uint8_t> At(std::size_t which, std::uint64_t file_offset, std::size_t size);

 private:
  static constexpr std::size_t kLine = 64;
  struct AlignedDelete {
    void operator()(std::uint8_t* bytes) const;
  };
  std::size_t stride_;  // room for a piece at any place within a cache line
  std::size_t total_;
  std::unique_ptr<std::uint8_t[], AlignedDelete> bytes_;
};

// Turns the whole 8-byte blocks of in into as many in out (the same size, not overlapping).
// Called on several threads at once.
using BlockTransform =
    std::function<void(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)>;

// One pass of a whole file through a transform: the input bytes from input_offset on, the last
// block filled up with zero bytes, transformed, and the first output_size bytes of the result
// written from output_offset on.
struct BlockFileJob {
  int input_fd = -1;
  std::uint64_t input_offset = 0;
  std::uint64_t input_size = 0;
  std::string input_name;  // for messages
  int output_fd = -1;
  std::uint64_t output_offset = 0;
  std::uint64_t output_size = 0;  // at most the input's size rounded up to whole blocks
  std::string output_name;
  BlockTransform transform;
  // Checked between chunks and within them; when set, the run stops (nullptr: never).
  const std::atomic<bool>* cancel = nullptr;
  unsigned threads = 0;  // the most that work on it, as ThreadsFor takes them
  // What the buffers of its threads may hold together: the run's share of kBufferBudget.
  std::size_t buffer_budget = kBufferBudget;
};

// Called on the thread that runs the job whenever the input blocks done without a gap from the
// start grow; the last call has them all.
using BlockProgress = std::function<void(std::uint64_t blocks_done)>;

struct BlockFileOutcome {
  std::optional<platform::Failure> read_failure;   // the input could not be read whole
  std::optional<platform::Failure> write_failure;  // the first write that failed
  bool stopped = false;                            // the cancel flag was seen
  std::uint64_t output_written = 0;                // output bytes written without a gap
  bool ok() const { return !read_failure && !write_failure && !stopped; }
};

// Runs the job with up to its threads, writing through services. It stops at the first failure
// or soon after the cancel flag is set; a piece that was not written whole leaves its bytes as
// they were.
BlockFileOutcome RunBlockFile(const platform::RunServices& services, const BlockFileJob& job,
                              const BlockProgress& progress = {});

}  // namespace filecrypt
