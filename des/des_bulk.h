// DES on many blocks at once (ECB), for whole files. Every variant gives the same bytes as
// encrypt and decrypt of des.h block by block; the fastest one the CPU supports is chosen at
// the first call (a bitsliced engine on AVX-512 or AVX2 vectors, else on 64-bit integers).
//
// VEXLAN_PORTABLE_ENGINES=1 in the environment, read once at that first call, forces the
// portable variant, so that it can be tested and measured on any machine; the IDEA bulk engine
// honours the same switch.
//
// A bulk run has a key of its own, which MakeBulkKey builds from the prepared key by the same
// steps as initkey without touching the process-wide schedule: runs on several threads at once
// share nothing. It is prepared for the bitsliced engines when it is made, once for all the
// run's calls.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace des {

// The key of one run: K1 to K16 as initkey makes them, and the same bits as whole words of
// slices for the bitsliced engines, about 6 KiB in all. Plain bytes, no pointers: wiping the
// object wipes all of it.
class BulkKey {
 public:
  // K1 to K16, 6 bytes each, bit 1 is 0x80 of byte 0.
  using Schedule = std::array<std::array<std::uint8_t, 6>, 16>;
  // One mask per subkey bit, all ones where the bit is set: K1's 48 bits first, bit 1 first.
  using Masks = std::array<std::uint64_t, 16 * 48>;

  BulkKey() = default;  // the all-zero schedule

  const Schedule& subkeys() const { return subkeys_; }
  const Masks& masks() const { return masks_; }

 private:
  friend void MakeBulkKey(std::span<const std::uint8_t, 8> prepared_key, BulkKey& key);
  Schedule subkeys_{};
  alignas(64) Masks masks_{};
};
static_assert(std::is_trivially_copyable_v<BulkKey>);

// Makes key, in place, from a key prepared as for initkey (setparity): the subkeys that initkey
// would build, and their slice masks. Leaves no copy of them behind, and touches no state of
// the process.
void MakeBulkKey(std::span<const std::uint8_t, 8> prepared_key, BulkKey& key);

// Enciphers in.size() / 8 blocks from in into out; in and out have the same size, a multiple
// of 8, and are either the same memory or do not overlap. Any alignment.
void EncryptBlocks(const BulkKey& key, std::span<const std::uint8_t> in,
                   std::span<std::uint8_t> out);

// Deciphers in the same way.
void DecryptBlocks(const BulkKey& key, std::span<const std::uint8_t> in,
                   std::span<std::uint8_t> out);

// The name of the variant that the calls above use.
std::string_view BulkVariantName();

}  // namespace des
