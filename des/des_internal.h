// The steps behind the DES engine and its key schedule, open to the engine's tests. Nothing
// outside des/ and its tests includes this header.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "des/des.h"
#include "des/des_tables.h"

namespace des {

// An 8-byte work image in the block's bit order.
using Image = Mask;

// One 48-bit subkey: bit 1 is 0x80 of byte 0, bit 48 is 0x01 of byte 5.
using Subkey = std::array<std::uint8_t, 6>;

// K1 to K16 of the last initkey; all zero before the first one.
extern std::array<Subkey, 16> KStbl;

// The schedule that initkey builds from key, written into subkeys instead, over a C/D image of
// its own: neither KStbl nor initkey's image is touched, so calls may run on several threads.
void makeschedule(std::array<Subkey, 16>& subkeys, ConstBlock key);

// The sixteen rounds over one block under schedule, with IP before and IP^-1 after: encrypt
// and decrypt under KStbl, and the block-by-block bulk variant under a run's own subkeys.
// reverse takes the subkeys from K16 down to K1.
void cipher_block(const std::array<Subkey, 16>& schedule, Block block, bool reverse);

// Sets the top bit of b so that the low seven bits and it hold an odd number of ones; its own
// inverse.
std::uint8_t oddparity(std::uint8_t b);

// Writes K(n + 1) into slot; step 0 loads the C/D image from key, the others go on from the
// image the step before left.
void KS(std::span<std::uint8_t, 6> slot, std::int16_t n, ConstBlock key);

// Rotates the 28-bit value in the top of a big-endian 4-byte half left by count (1 or 2),
// keeping the low 4 bits clear.
void rotate(std::span<std::uint8_t, 4> half, std::uint16_t count);

// out gets bit i + 1 set for each i below count where in meets table entry i.
void permute(Block out, ConstBlock in, std::span<const Mask> table, std::uint16_t count);

// The same table walked backwards: out gets table entry i for each bit i + 1 set in in.
void inverse_permute(Block out, ConstBlock in, std::span<const Mask> table, std::uint16_t count);

// The cipher function f(R, K).
std::uint32_t f(std::uint32_t R, Subkey K);

// Group i (0 to 7) of the keyed expansion: bits 6i + 1 to 6i + 6, the first most significant.
std::uint16_t sixbits(Image image, std::int16_t i);

// S-box i + 1 applied to group i of the keyed expansion.
std::uint16_t fourbits(Image image, std::int16_t i);

// Reverses the byte order of word.
void swapbyte(std::uint32_t& word);

}  // namespace des
