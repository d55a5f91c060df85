// The DES container: a 20-byte header (magic, enciphered check block, plain length) and the
// plain data in 8-byte blocks, each enciphered by itself under a key made from the password.
//
// Every reader and writer of containers has a key of its own (DesMakeKey), under which it
// completes and checks headers; the blocks go through des_file.h (whole files) and
// container_read.h (into a stream).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "des/des_bulk.h"
#include "platform/result.h"

namespace filecrypt {

// The check phrase: 8 printable ASCII characters and a terminating zero. Every container that
// this program writes or reads holds it, enciphered, in bytes 5 to 12.
inline constexpr std::array<std::uint8_t, 9> kCheckPhrase = {'V', 'e', 'x', 'l', 'a',
                                                             'n', '1', '0', '\0'};
inline constexpr std::array<std::uint8_t, 4> kDesMagic = {'D', 'E', 'S', ' '};
inline constexpr std::size_t kDesHeaderSize = 20;
inline constexpr std::size_t kDesBlockSize = 8;
// Progress is reported after every this many passes of a block loop.
inline constexpr std::uint64_t kDesProgressInterval = 200;

// The header record, laid out as bytes 0 to 19 of the container.
struct DesHeader {
  std::array<std::uint8_t, 4> magic{};        // "DES "
  std::uint8_t zero = 0;                      // byte 4
  std::array<std::uint8_t, 9> check_block{};  // bytes 5-12 enciphered, byte 13 zero
  std::array<std::uint8_t, 2> reserved{};     // bytes 14-15
  std::uint32_t length = 0;                   // bytes 16-19, least significant byte first
};
static_assert(sizeof(DesHeader) == kDesHeaderSize);

// Makes the key from the password's first 8 characters (the rest zero, with their parity bits
// set) into key, the caller's own.
void DesMakeKey(std::string_view password, des::BulkKey& key);

// Fills in the header before it is written: magic, zeros, and the check phrase enciphered as
// the check block under key; the length is kept.
void DesCompleteHeader(DesHeader& header, const des::BulkKey& key);

// Takes a container's first bytes (20, fewer where it is shorter) into header and tests the
// check block under key: true when it opens. Fewer than 20 bytes never do.
bool DesReadHeader(std::span<const std::uint8_t> first_bytes, DesHeader& header,
                   const des::BulkKey& key);

// The plain bytes that a container of container_size bytes recording length decodes to: the
// recorded length, or every data block whole (a short last piece zero-filled) where they end
// before it.
std::uint64_t DesDecodedLength(std::uint64_t container_size, std::uint32_t length);

// What to say of a container that decoded to fewer bytes than it records; nothing when it gave
// them all.
std::optional<std::string> DesDamage(std::uint64_t decoded, std::uint32_t length);

// True when the first bytes are those of a container's header: the magic "DES " at offset 0
// and zero bytes at offsets 4, 13, 14 and 15. Nothing else is looked at: the check block is the
// password's to test.
bool IsDesContainer(std::span<const std::uint8_t> first_bytes);

// IsDesContainer of the first bytes of the regular file at path.
platform::Result<bool> IsDesContainerFile(const std::string& path);

// The header's 20 bytes as stored, and back.
std::array<std::uint8_t, kDesHeaderSize> SerializeDesHeader(const DesHeader& header);
DesHeader ParseDesHeader(std::span<const std::uint8_t, kDesHeaderSize> bytes);

}  // namespace filecrypt
