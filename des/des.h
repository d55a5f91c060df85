// DES block cipher (FIPS PUB 46-3) on single 8-byte blocks, in place.
//
// Blocks and keys are 8-byte images in the standard's bit order: bit 1 is 0x80 of byte 0,
// bit 64 is 0x01 of byte 7. The engine holds one key schedule for the whole process: a key
// preparation must not overlap another one or any block operation.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace des {

using Block = std::span<std::uint8_t, 8>;
using ConstBlock = std::span<const std::uint8_t, 8>;

// Writes a parity bit into the top bit (0x80) of each of the 8 key bytes, in place.
void setparity(Block key);

// Builds the sixteen subkeys of the process-wide schedule from a prepared key; bit 0x01 of each
// key byte plays no part, and any 8 bytes are a key.
void initkey(ConstBlock key);

// Enciphers one block in place under the current schedule (all-zero before the first initkey).
void encrypt(Block block);

// Deciphers one block in place under the current schedule.
void decrypt(Block block);

// The memory of the process-wide schedule: KStbl and the image initkey works in.
std::array<std::span<const std::uint8_t>, 2> keymemory();

}  // namespace des
