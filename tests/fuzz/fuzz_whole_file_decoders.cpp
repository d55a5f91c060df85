// The whole-file decoders that runs use (chunks on several threads, between two regular files,
// or in order into a stream) against the block-by-block reference and the IDEA pipeline over
// streams on the same bytes: the DES container's data, and the IDEA stream with its reports,
// come out the same. Each is also tried on bytes taken as
// what the blocks decipher to, so that the DES check block holds and the IDEA length block is the
// fuzzer's.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "des/des.h"
#include "des/des_bulk.h"
#include "filecrypt/chunked_file.h"
#include "filecrypt/des_container.h"
#include "filecrypt/des_file.h"
#include "filecrypt/des_reader.h"
#include "filecrypt/idea_file.h"
#include "filecrypt/idea_run.h"
#include "filecrypt/idea_stream.h"
#include "fuzz_idea.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "support/reference_container.h"

namespace {

using fuzzing::Bytes;
using fuzzing::InputStream;
using fuzzing::OutputStream;

constexpr char kPassword[] = "fuzz password";  // the seeds are made under these
constexpr char kKeyString[] = "fuzz-key";
des::BulkKey run_key;  // a run's own key, from the same password
constexpr unsigned kThreads = 3;
std::optional<fuzzing::IdeaSchedules> schedules;  // made once, at the start

using fuzzing::ContentsOf;
using fuzzing::FileOf;

// As a decode run does: the header tested, then the data from the working copy over the
// container's own bytes, cut to what was written.
void CheckDes(std::span<const std::uint8_t> container) {
  const std::optional<Bytes> by_reference =
      testing_support::ReferenceDecode(Bytes(container.begin(), container.end()), kPassword);
  filecrypt::DesHeader header;
  const bool accepted = filecrypt::DesReadHeader(container, header, run_key);
  FUZZ_CHECK(accepted == by_reference.has_value());
  if (!accepted) return;
  const platform::FileDescriptor copy = FileOf(container);
  const platform::FileDescriptor file = FileOf(container);
  filecrypt::DesFiles files;
  files.input_fd = copy.get();
  files.input_size = container.size();
  files.output_fd = file.get();
  files.threads = kThreads;
  const filecrypt::DesFileOutcome outcome =
      filecrypt::DesDecodeFile(fuzzing::Services().ForRuns(), files, run_key, header.length, {});
  FUZZ_CHECK(outcome.blocks.ok());
  FUZZ_CHECK(::ftruncate(file.get(), static_cast<off_t>(outcome.output_length)) == 0);
  FUZZ_CHECK(ContentsOf(file.get()) == *by_reference);

  // As cat does: the data in order into a stream, under the run's own copy of the key.
  const platform::FileDescriptor stream = FileOf({});
  filecrypt::DesStreamJob job;
  job.input_fd = copy.get();
  job.input_size = container.size();
  job.length = header.length;
  filecrypt::StreamSink sink(fuzzing::Services().files, stream.get(), "the stream");
  job.sink = &sink;
  job.threads = kThreads;
  const filecrypt::DesStreamOutcome streamed =
      filecrypt::DesDecodeToStream(fuzzing::Services().ForRuns(), run_key, job);
  FUZZ_CHECK(streamed.ok());
  FUZZ_CHECK(ContentsOf(stream.get()) == *by_reference);
  FUZZ_CHECK(streamed.output_written == by_reference->size());
}

// A pipeline made ready for one decoding, as a run makes it.
std::unique_ptr<filecrypt::IdeaStream> ReadyToDecode(platform::Window& reports) {
  auto pipeline = std::make_unique<filecrypt::IdeaStream>();
  pipeline->window = &reports;
  pipeline->key = schedules->decryption;
  filecrypt::SetOption(&pipeline->optDecrypt);
  return pipeline;
}

void CheckIdea(std::span<const std::uint8_t> stream) {
  fuzzing::CountingWindow stream_reports;
  InputStream input(stream);
  OutputStream by_stream;
  const auto by_pipeline = ReadyToDecode(stream_reports);
  by_pipeline->inFile = input.get();
  by_pipeline->outFile = by_stream.release();  // CryptData closes it
  by_pipeline->CryptData();
  const std::vector<std::string> expected_reports = stream_reports.texts;

  fuzzing::CountingWindow file_reports;
  const platform::FileDescriptor in = FileOf(stream);
  // The output holds other bytes first, so that a byte not written shows.
  const platform::FileDescriptor out = FileOf(Bytes(stream.size() + 24, 0xA5));
  const auto by_file = ReadyToDecode(file_reports);
  const filecrypt::IdeaFileOutcome outcome = filecrypt::CryptFile(
      fuzzing::Services().ForRuns(), *by_file, in.get(), out.get(), "in", "out", kThreads);
  FUZZ_CHECK(outcome.input_read && outcome.output_written);
  FUZZ_CHECK(file_reports.texts == expected_reports);
  FUZZ_CHECK(ContentsOf(out.get()) == by_stream.Bytes());
}

// The bytes as what a container deciphers to, its check phrase in place: the check block and
// the whole data blocks enciphered; a partial last block stays.
Bytes AsDecipheredContainer(std::span<const std::uint8_t> bytes) {
  Bytes container(bytes.begin(), bytes.end());
  if (container.size() < filecrypt::kDesHeaderSize) return container;
  std::copy(filecrypt::kCheckPhrase.begin(), filecrypt::kCheckPhrase.end(), container.begin() + 5);
  des::encrypt(des::Block(container.data() + 5, 8));
  for (std::size_t at = filecrypt::kDesHeaderSize; at + 8 <= container.size(); at += 8)
    des::encrypt(des::Block(container.data() + at, 8));
  return container;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  schedules.emplace(kKeyString);
  testing_support::ReferenceKey(kPassword);  // for the blocks enciphered here
  filecrypt::DesMakeKey(kPassword, run_key);
  // Small chunks on several threads: every boundary of the chunked path is reached.
  fuzzing::Services().scheduler.chunk_size = 64;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  CheckDes(bytes);
  CheckDes(AsDecipheredContainer(bytes));
  CheckIdea(bytes);
  CheckIdea(fuzzing::EncipherIdeaBlocks(bytes, schedules->encryption));
  return 0;
}
