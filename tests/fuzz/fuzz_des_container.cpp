// The DES container: the header check and the block decoder on arbitrary bytes and on
// containers whose blocks decipher to arbitrary bytes (so that the check block and the data
// are the fuzzer's to choose); and arbitrary plain bytes through our encoder and back.
#include <algorithm>
#include <optional>

#include "des/des.h"
#include "filecrypt/des_container.h"
#include "fuzz_support.h"

namespace {

using fuzzing::Bytes;
using fuzzing::InputStream;
using fuzzing::OutputStream;

constexpr char kPassword[] = "fuzz password";  // the seeds are containers made under it
constexpr std::size_t kCheckAt = 5;

std::uint64_t DataBlocks(std::size_t container_size) {
  return (container_size - filecrypt::kDesHeaderSize + 7) / 8;
}

// Decodes container: rejected with nothing written, or the recorded length written, cut
// short only where the data blocks end. The written bytes are returned.
std::optional<Bytes> Decode(std::span<const std::uint8_t> container) {
  InputStream input(container);
  OutputStream output;
  filecrypt::DesHeader header;
  if (!filecrypt::DesReadHeader(input.get(), header)) {
    FUZZ_CHECK(output.Bytes().empty());
    return std::nullopt;
  }
  FUZZ_CHECK(container.size() >= filecrypt::kDesHeaderSize);
  filecrypt::DesDecodeStream(input.get(), output.get(), header.length, {});
  Bytes plain = output.Bytes();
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
  InputStream input(plain);
  OutputStream container;
  filecrypt::DesHeader header;
  header.length = static_cast<std::uint32_t>(plain.size());
  filecrypt::DesEncodeStream(input.get(), container.get(), header, {});
  const Bytes stored = container.Bytes();
  FUZZ_CHECK(stored.size() == filecrypt::kDesHeaderSize + (plain.size() + 7) / 8 * 8);
  FUZZ_CHECK(filecrypt::IsDesContainer(stored));
  const std::optional<Bytes> decoded = Decode(stored);
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(std::equal(decoded->begin(), decoded->end(), plain.begin(), plain.end()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  filecrypt::DesMakeKey(kPassword);  // nothing else here makes a key
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  Decode(bytes);
  DecodeDeciphered(bytes);
  RoundTrip(bytes);
  return 0;
}
