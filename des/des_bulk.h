// DES on many blocks at once (ECB), for whole files. Every variant gives the same bytes as
// encrypt and decrypt of des.h block by block; the fastest one the CPU supports is chosen at
// the first call (a bitsliced engine on AVX2 vectors, else on 64-bit integers).
//
// VEXLAN_PORTABLE_ENGINES=1 in the environment, read once at that first call, forces the
// portable variant, so that it can be tested and measured on any machine; the IDEA bulk engine
// honours the same switch.
//
// A bulk run takes its subkeys from what initkey made and keeps its own copy of them, so that
// threads running at once never share the one process-wide schedule.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace des {

// K1 to K16 of one run, as initkey made them (6 bytes each, bit 1 is 0x80 of byte 0).
struct BulkKey {
  std::array<std::array<std::uint8_t, 6>, 16> subkeys{};
};

// A copy of the schedule that the last initkey built.
BulkKey CopySchedule();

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
