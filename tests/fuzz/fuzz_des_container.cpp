// The DES container: the header check and the whole-file decoder on arbitrary bytes and on
// containers whose blocks decipher to arbitrary bytes (so that the check block and the data
// are the fuzzer's to choose); and arbitrary plain bytes through our encoder and back.
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "des/des.h"
#include "des/des_bulk.h"
#include "filecrypt/des_container.h"
#include "filecrypt/des_file.h"
#include "fuzz_support.h"
#include "support/reference_container.h"

namespace {

using fuzzing::Bytes;
using fuzzing::ContentsOf;
using fuzzing::FileOf;

constexpr char kPassword[] = "fuzz password";  // the seeds are containers made under it
constexpr std::size_t kCheckAt = 5;
des::BulkKey key;  // a run's own key, from the same password

std::uint64_t DataBlocks(std::size_t container_size) {
  return (container_size - filecrypt::kDesHeaderSize + 7) / 8;
}

// procedure (DesEncodeFile or DesDecodeFile) from input into a file of its own, cut at the
// length it gives.
template <class Procedure>
Bytes ThroughFiles(std::span<const std::uint8_t> input, Procedure procedure) {
  const platform::FileDescriptor in = FileOf(input);
  const platform::FileDescriptor out = FileOf({});
  filecrypt::DesFiles files;
  files.input_fd = in.get();
  files.input_size = input.size();
  files.output_fd = out.get();
  files.threads = 1;
  const filecrypt::DesFileOutcome outcome = procedure(files);
  FUZZ_CHECK(outcome.blocks.ok());
  FUZZ_CHECK(::ftruncate(out.get(), static_cast<off_t>(outcome.output_length)) == 0);
  return ContentsOf(out.get());
}

// Decodes container as a run does: rejected, or the recorded length decoded, cut short only
// where the data blocks end. The plain bytes are returned.
std::optional<Bytes> Decode(std::span<const std::uint8_t> container) {
  filecrypt::DesHeader header;
  if (!filecrypt::DesReadHeader(container, header, key)) return std::nullopt;
  FUZZ_CHECK(container.size() >= filecrypt::kDesHeaderSize);
  Bytes plain = ThroughFiles(container, [&](const filecrypt::DesFiles& files) {
    return filecrypt::DesDecodeFile(fuzzing::Services().ForRuns(), files, key, header.length, {});
  });
  FUZZ_CHECK(plain.size() ==
             std::min<std::uint64_t>(header.length, 8 * DataBlocks(container.size())));
  return plain;
}

// The bytes as what a container deciphers to: its check block and whole data blocks
// enciphered; a partial last block is dropped.
Bytes EncipherBlocks(std::span<const std::uint8_t> deciphered) {
  const std::size_t blocks = deciphered.size() < filecrypt::kDesHeaderSize
                                 ? 0
                                 : (deciphered.size() - filecrypt::kDesHeaderSize) / 8;
  Bytes container(
      deciphered.begin(),
      deciphered.begin() + std::min(deciphered.size(), filecrypt::kDesHeaderSize + 8 * blocks));
  if (container.size() >= kCheckAt + 8) des::encrypt(des::Block(container.data() + kCheckAt, 8));
  for (std::size_t k = 0; k < blocks; ++k)
    des::encrypt(des::Block(container.data() + filecrypt::kDesHeaderSize + 8 * k, 8));
  return container;
}

void DecodeDeciphered(std::span<const std::uint8_t> deciphered) {
  const Bytes container = EncipherBlocks(deciphered);
  const std::optional<Bytes> plain = Decode(container);
  // Accepted exactly when the check block deciphers to the check phrase and its zero.
  const bool check_holds = container.size() >= filecrypt::kDesHeaderSize &&
                           std::equal(filecrypt::kCheckPhrase.begin(),
                                      filecrypt::kCheckPhrase.end(), deciphered.begin() + kCheckAt);
  FUZZ_CHECK(plain.has_value() == check_holds);
  if (plain)
    FUZZ_CHECK(
        std::equal(plain->begin(), plain->end(), deciphered.begin() + filecrypt::kDesHeaderSize));
}

// Arbitrary bytes as a plain file: our container of them decodes back to them.
void RoundTrip(std::span<const std::uint8_t> plain) {
  const Bytes stored = ThroughFiles(plain, [&](const filecrypt::DesFiles& files) {
    filecrypt::DesHeader header;
    header.length = static_cast<std::uint32_t>(plain.size());
    return filecrypt::DesEncodeFile(fuzzing::Services().ForRuns(), files, key, header, {});
  });
  FUZZ_CHECK(stored.size() == filecrypt::kDesHeaderSize + (plain.size() + 7) / 8 * 8);
  FUZZ_CHECK(filecrypt::IsDesContainer(stored));
  const std::optional<Bytes> decoded = Decode(stored);
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(std::equal(decoded->begin(), decoded->end(), plain.begin(), plain.end()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  filecrypt::DesMakeKey(kPassword, key);
  testing_support::ReferenceKey(kPassword);  // for the blocks enciphered here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  Decode(bytes);
  DecodeDeciphered(bytes);
  RoundTrip(bytes);
  return 0;
}
