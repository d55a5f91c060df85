// The DES container over whole files, by chunks on several threads, with the end rules of a
// block loop that reads 8 bytes at a time until a read finds the end: a short last block filled
// up with zeros, and decoding that ends at the recorded length, or with every block whole where
// the data end before it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "des/des_bulk.h"
#include "filecrypt/chunked_file.h"
#include "filecrypt/des_container.h"

namespace filecrypt {

// The two files of a run: the input is read from its first byte, the output written over from
// its first byte on (the caller cuts it to output_length at the end).
struct DesFiles {
  int input_fd = -1;
  std::uint64_t input_size = 0;
  std::string input_name;  // for messages
  int output_fd = -1;
  std::string output_name;
  const std::atomic<bool>* cancel = nullptr;  // stops the run when set
  unsigned threads = 0;                       // as ThreadsFor takes them
  std::size_t buffer_budget = kBufferBudget;  // what the buffers of its threads may hold
};

// Called with the passes of that block loop done so far, whenever they grow; the last call has
// all of them, the empty last pass included (the one that finds the end of data that end on a
// block boundary).
using DesPassProgress = std::function<void(std::uint64_t passes)>;

struct DesFileOutcome {
  BlockFileOutcome blocks;
  std::uint64_t output_length = 0;  // what the output holds when the run went through
  // Encoding: the output's size once the header was written, before it was made output_length
  // long for the blocks.
  std::uint64_t size_after_header = 0;
};

// Completes header (its length is kept) and writes the container of the input's bytes, under
// the run's key (DesMakeKey): the header, then the output at its whole length (where it is
// shorter), then the blocks. Writes go through services, as below.
DesFileOutcome DesEncodeFile(const platform::RunServices& services, const DesFiles& files,
                             const des::BulkKey& key, DesHeader& header,
                             const DesPassProgress& progress);

// Writes the plain bytes of the container whose data blocks are the input from offset 20 on,
// ending at the recorded length, under the run's key.
DesFileOutcome DesDecodeFile(const platform::RunServices& services, const DesFiles& files,
                             const des::BulkKey& key, std::uint32_t length,
                             const DesPassProgress& progress);

}  // namespace filecrypt
