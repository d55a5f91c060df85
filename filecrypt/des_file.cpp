#include "filecrypt/des_file.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "des/des_bulk.h"
#include "platform/files.h"

namespace filecrypt {
namespace {

// The block loop reads until a read finds the end: one pass per block, and for data that ends
// on a block boundary one more, empty pass.
std::uint64_t PassesOver(std::uint64_t data_bytes) {
  // 16 bytes take 3 passes, the last one empty; 17 also take 3, as the short third read meets the
  // end; no data takes 1.
  return data_bytes / kDesBlockSize + 1;
}

BlockFileJob JobFor(const DesFiles& files, std::uint64_t input_offset,
                    std::uint64_t output_offset) {
  BlockFileJob job;
  job.input_fd = files.input_fd;
  job.input_offset = input_offset;
  // An input shorter than the offset, such as 12 bytes against a 20-byte header, gives 0 instead
  // of a huge wrapped size.
  job.input_size = files.input_size - std::min(files.input_size, input_offset);
  job.input_name = files.input_name;
  job.output_fd = files.output_fd;
  job.output_offset = output_offset;
  job.output_name = files.output_name;
  job.cancel = files.cancel;
  job.threads = files.threads;
  job.buffer_budget = files.buffer_budget;
  return job;
}

DesFileOutcome RunWithPasses(const platform::RunServices& services, const BlockFileJob& job,
                             const DesPassProgress& progress) {
  std::uint64_t reported = 0;
  const auto report = [&](std::uint64_t passes) {
    if (progress && passes > reported) progress(reported = passes);
  };
  DesFileOutcome outcome;
  outcome.blocks = RunBlockFile(services, job, report);
  if (outcome.blocks.ok()) report(PassesOver(job.input_size));
  return outcome;
}

}  // namespace

DesFileOutcome DesEncodeFile(const platform::RunServices& services, const DesFiles& files,
                             const des::BulkKey& key, DesHeader& header,
                             const DesPassProgress& progress) {
  DesCompleteHeader(header, key);
  const auto stored = SerializeDesHeader(header);
  BlockFileJob job = JobFor(files, 0, kDesHeaderSize);
  job.output_size = WholeBlocks(job.input_size);
  DesFileOutcome outcome;
  outcome.output_length = kDesHeaderSize + job.output_size;
  if (platform::Status written =
          platform::WriteAt(services.files, files.output_fd, stored, 0, files.output_name);
      !written) {
    outcome.blocks.write_failure = written.failure();
    return outcome;
  }
  // Whole from now on (the header already tells it from its plain file): what another program
  // appends meanwhile lands beyond the blocks, where the run can see it, not under them.
  struct stat status {};
  if (::fstat(files.output_fd, &status) != 0 ||
      (static_cast<std::uint64_t>(status.st_size) < outcome.output_length &&
       ::ftruncate(files.output_fd, static_cast<off_t>(outcome.output_length)) != 0)) {
    outcome.blocks.write_failure = platform::FailureFromErrno("cannot write " + files.output_name);
    return outcome;
  }
  outcome.size_after_header = static_cast<std::uint64_t>(status.st_size);
  job.transform = [&key](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    des::EncryptBlocks(key, in, out);
  };
  outcome.blocks = RunWithPasses(services, job, progress).blocks;
  return outcome;
}

DesFileOutcome DesDecodeFile(const platform::RunServices& services, const DesFiles& files,
                             const des::BulkKey& key, std::uint32_t length,
                             const DesPassProgress& progress) {
  BlockFileJob job = JobFor(files, kDesHeaderSize, 0);
  job.output_size = DesDecodedLength(files.input_size, length);
  job.transform = [&key](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    des::DecryptBlocks(key, in, out);
  };
  DesFileOutcome outcome = RunWithPasses(services, job, progress);
  outcome.output_length = job.output_size;
  return outcome;
}

}  // namespace filecrypt
