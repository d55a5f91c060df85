// The IDEA stream decoder under a fixed key, on arbitrary bytes and on streams whose blocks
// decipher to arbitrary bytes (so that the length block is the fuzzer's to choose): it never
// writes more than the stream's data blocks hold, and a stream it reports nothing about is
// one that our encoder writes, holding what was deciphered.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "filecrypt/idea_run.h"
#include "filecrypt/idea_stream.h"
#include "fuzz_idea.h"
#include "fuzz_support.h"

namespace {

using fuzzing::Bytes;
using fuzzing::InputStream;
using fuzzing::OutputStream;

constexpr char kKeyString[] = "fuzz-key";         // the seeds are streams made under it
std::optional<fuzzing::IdeaSchedules> schedules;  // made once, at the start

// One run of the pipeline over bytes in one direction, its reports in reports.
Bytes RunPipeline(std::span<const std::uint8_t> bytes, bool encrypt,
                  fuzzing::CountingWindow& reports) {
  InputStream input(bytes);
  OutputStream output;
  const auto stream = std::make_unique<filecrypt::IdeaStream>();
  stream->window = &reports;
  stream->key = encrypt ? schedules->encryption : schedules->decryption;
  stream->inFile = input.get();
  stream->outFile = output.release();  // CryptData closes it
  filecrypt::SetOption(encrypt ? &stream->optEncrypt : &stream->optDecrypt);
  stream->CryptData();
  return output.Bytes();
}

// Decodes stream; deciphered, when known, is what its whole blocks decipher to.
void Check(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> deciphered) {
  fuzzing::CountingWindow reports;
  const Bytes plain = RunPipeline(stream, /*encrypt=*/false, reports);
  // The whole blocks but the last (the length block) are the data blocks.
  const std::size_t data_blocks = stream.size() / 8 > 0 ? stream.size() / 8 - 1 : 0;
  FUZZ_CHECK(plain.size() <= 8 * data_blocks);
  if (!deciphered.empty()) FUZZ_CHECK(std::equal(plain.begin(), plain.end(), deciphered.begin()));
  if (reports.count != 0) return;

  // Nothing reported: a whole stream whose length ends in its last data block.
  FUZZ_CHECK(stream.size() % 8 == 0 && stream.size() >= 8);
  FUZZ_CHECK(data_blocks == 0 ? plain.empty() : plain.size() > 8 * (data_blocks - 1));
  const Bytes again = RunPipeline(plain, /*encrypt=*/true, reports);
  FUZZ_CHECK(reports.count == 0);
  FUZZ_CHECK(again.size() == stream.size());
  // Every block comes back but the last data block, whose unused bytes the encoder zeroes.
  const std::size_t last_data = data_blocks > 0 ? 8 * (data_blocks - 1) : 0;
  FUZZ_CHECK(std::equal(again.begin(), again.begin() + static_cast<std::ptrdiff_t>(last_data),
                        stream.begin()));
  FUZZ_CHECK(std::equal(again.end() - 8, again.end(), stream.end() - 8));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  schedules.emplace(kKeyString);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  Check(bytes, {});
  Check(fuzzing::EncipherIdeaBlocks(bytes, schedules->encryption), bytes.first(size / 8 * 8));
  return 0;
}
