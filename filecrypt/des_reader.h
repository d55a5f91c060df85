// A container's plain bytes into a stream (a pipe, a terminal), with no byte of them on the
// disk: a stream has no offsets to write chunks at, so a pool of threads reads and deciphers
// chunks into a ring of buffers and the calling thread writes them out strictly in order. The
// ring is bounded, whatever the file's size; a thread that runs ahead of the stream waits for
// a buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "des/des_bulk.h"
#include "platform/result.h"

namespace filecrypt {

struct DesStreamJob {
  int input_fd = -1;             // the container, its data blocks read from offset 20 on
  std::uint64_t input_size = 0;  // the container's size, its header included
  std::string input_name;        // for messages
  std::uint32_t length = 0;      // the plain length its header records
  int output_fd = -1;            // written at its own position, in order
  std::string output_name;
  unsigned threads = 1;  // as ThreadsFor takes them: 0 is one for each processor
};

struct DesStreamOutcome {
  std::optional<platform::Failure> read_failure;   // the container could not be read whole
  std::optional<platform::Failure> write_failure;  // the stream took no more, not by EPIPE
  bool output_closed = false;        // the stream's reader went away (EPIPE): nothing more goes out
  std::uint64_t output_written = 0;  // what the stream took, from the first plain byte on
  bool ok() const { return !read_failure && !write_failure && !output_closed; }
};

// Writes the plain bytes of the container, deciphered under key, into the output as
// DesDecodeStream writes them: ending at the recorded length, every block whole where the data
// end before it. It stops at the first chunk that cannot be read or written, after all before
// it went out.
DesStreamOutcome DesDecodeToStream(const des::BulkKey& key, const DesStreamJob& job);

}  // namespace filecrypt
