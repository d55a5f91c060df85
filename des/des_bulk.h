// DES on many blocks at once (ECB), for whole files. Every variant gives the same bytes as
// encrypt and decrypt of des.h block by block; the fastest one the CPU supports is chosen at
// the first call (a bitsliced engine on AVX-512 or AVX2 vectors, else on 64-bit integers).
//
// VEXLAN_PORTABLE_ENGINES=1 in the environment, read once at that first call, forces the
// portable variant, so that it can be tested and measured on any machine; the IDEA bulk engine
// honours the same switch.
//
// A bulk run takes its subkeys from what initkey made and keeps its own copy of them, so that
// threads running at once never share the one process-wide schedule. The copy is prepared for
// the bitsliced engines when it is made, so a run prepares its key once for all its calls.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace des {

// The key of one run: K1 to K16 as initkey made them, and the same bits as whole words of
// slices for the bitsliced engines, about 6 KiB in all. Plain bytes, no pointers: a copy is a
// whole key, and wiping the object wipes all of it.
class BulkKey {
 public:
  // K1 to K16, 6 bytes each, bit 1 is 0x80 of byte 0.
  using Schedule = std::array<std::array<std::uint8_t, 6>, 16>;
  // One mask per subkey bit, all ones where the bit is set: K1's 48 bits first, bit 1 first.
  using Masks = std::array<std::uint64_t, 16 * 48>;

  BulkKey() = default;  // the all-zero schedule
  explicit BulkKey(const Schedule& subkeys) { Assign(subkeys); }

  // Makes this the key of subkeys, in place.
  void Assign(const Schedule& subkeys);

  const Schedule& subkeys() const { return subkeys_; }
  const Masks& masks() const { return masks_; }

 private:
  Schedule subkeys_{};
  alignas(64) Masks masks_{};
};
static_assert(std::is_trivially_copyable_v<BulkKey>);

// A copy of the schedule that the last initkey built.
BulkKey CopySchedule();

// The same, made in place in key: no copy of the key is left anywhere else.
void CopySchedule(BulkKey& key);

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
