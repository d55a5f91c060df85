#include "filecrypt/des_container.h"

#include <string.h>

#include <algorithm>

#include "des/des.h"
#include "des/des_bulk.h"
#include "filecrypt/chunked_file.h"
#include "platform/files.h"

namespace filecrypt {
namespace {

// A view into header, not a copy, so the ciphers change the check block in place. The ninth byte
// lies outside the view and keeps its value.
des::Block CheckBytes(DesHeader& header) {
  return des::Block(header.check_block.data(), kDesBlockSize);
}

// The password's first 8 characters, the rest zero, with their parity bits set: the key that
// reaches the cipher. The ninth byte stays zero and is not part of the key.
struct PreparedKey {
  explicit PreparedKey(std::string_view password) {
    // Without a zero byte find gives npos, the largest size, and count becomes 8; the second
    // minimum then cuts it to the size of a shorter password.
    const std::size_t count = std::min<std::size_t>(password.find('\0'), 8);
    std::copy_n(password.begin(), std::min(count, password.size()), bytes.begin());
    des::setparity(des::Block(bytes.data(), 8));
  }
  // An ordinary memset could be optimised away here, as the bytes are not read again. Copying is
  // deleted so that no second key is left to wipe.
  ~PreparedKey() { explicit_bzero(bytes.data(), bytes.size()); }
  PreparedKey(const PreparedKey&) = delete;
  PreparedKey& operator=(const PreparedKey&) = delete;
  des::ConstBlock key() const { return des::ConstBlock(bytes.data(), 8); }
  std::array<std::uint8_t, 9> bytes{};
};

bool HoldsCheckPhrase(const DesHeader& header) {
  return std::equal(kCheckPhrase.begin(), kCheckPhrase.end(), header.check_block.begin());
}

}  // namespace

void DesMakeKey(std::string_view password, des::BulkKey& key) {
  const PreparedKey prepared(password);
  des::MakeBulkKey(prepared.key(), key);
}

void DesCompleteHeader(DesHeader& header, const des::BulkKey& key) {
  header.magic = kDesMagic;
  header.zero = 0;
  header.check_block = kCheckPhrase;
  header.reserved = {0, 0};
  des::EncryptBlocks(key, CheckBytes(header), CheckBytes(header));
}

bool DesReadHeader(std::span<const std::uint8_t> first_bytes, DesHeader& header,
                   const des::BulkKey& key) {
  if (first_bytes.size() < kDesHeaderSize) return false;
  header = ParseDesHeader(first_bytes.first<kDesHeaderSize>());
  des::DecryptBlocks(key, CheckBytes(header), CheckBytes(header));
  return HoldsCheckPhrase(header);
}

// A container of 33 bytes has 13 data bytes, or 16 in whole blocks: a recorded length of 10 gives
// 10, one of 20 gives 16. A file shorter than the header counts as no data instead of wrapping
// around.
std::uint64_t DesDecodedLength(std::uint64_t container_size, std::uint32_t length) {
  const std::uint64_t data =
      container_size - std::min<std::uint64_t>(container_size, kDesHeaderSize);
  return std::min<std::uint64_t>(length, WholeBlocks(data));
}

std::optional<std::string> DesDamage(std::uint64_t decoded, std::uint32_t length) {
  if (decoded >= length) return std::nullopt;
  return "the container is damaged: it holds " + std::to_string(decoded) + " of the " +
         std::to_string(length) + " bytes it records";
}

bool IsDesContainer(std::span<const std::uint8_t> first_bytes) {
  // What every container holds in the clear, whoever wrote it: the magic, the zero after it,
  // the check phrase's terminating zero and the two reserved zeros.
  constexpr std::array<std::size_t, 4> kZeroOffsets = {4, 13, 14, 15};
  if (first_bytes.size() <= kZeroOffsets.back()) return false;
  return std::equal(kDesMagic.begin(), kDesMagic.end(), first_bytes.begin()) &&
         std::ranges::all_of(kZeroOffsets, [&](std::size_t at) { return first_bytes[at] == 0; });
}

platform::Result<bool> IsDesContainerFile(const std::string& path) {
  platform::Result<platform::RegularFile> file = platform::OpenRegularFile(path);
  if (!file) return file.failure();
  std::array<std::uint8_t, kDesHeaderSize> first_bytes{};
  platform::Result<std::size_t> read = platform::ReadAt(file->fd.get(), first_bytes, 0, path);
  if (!read) return read.failure();
  return IsDesContainer(std::span(first_bytes).first(*read));
}

std::array<std::uint8_t, kDesHeaderSize> SerializeDesHeader(const DesHeader& header) {
  std::array<std::uint8_t, kDesHeaderSize> bytes{};
  auto out = std::copy(header.magic.begin(), header.magic.end(), bytes.begin());
  *out++ = header.zero;
  out = std::copy(header.check_block.begin(), header.check_block.end(), out);
  out = std::copy(header.reserved.begin(), header.reserved.end(), out);
  // Shifts keep the byte order independent of the machine: 0x01020304 is stored as 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) *out++ = (header.length >> shift) & 0xFF;
  return bytes;
}

DesHeader ParseDesHeader(std::span<const std::uint8_t, kDesHeaderSize> bytes) {
  DesHeader header;
  std::copy_n(bytes.begin(), 4, header.magic.begin());
  header.zero = bytes[4];
  std::copy_n(bytes.begin() + 5, 9, header.check_block.begin());
  std::copy_n(bytes.begin() + 14, 2, header.reserved.begin());
  // Widened before the shift, since a top byte of 0x80 or more would not fit a signed int. The |=
  // relies on length starting at 0.
  for (int i = 0; i < 4; ++i) header.length |= std::uint32_t{bytes[16 + i]} << (8 * i);
  return header;
}

}  // namespace filecrypt
