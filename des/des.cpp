#include "des/des.h"

#include <string.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "des/des_internal.h"
#include "des/des_tables.h"

namespace des {

std::array<Subkey, 16> KStbl{};

namespace {

// The halves of an image are big-endian integers; a little-endian host swaps after each native
// load and before each native store.
constexpr bool kSwapHalves = std::endian::native == std::endian::little;

// The C/D image, live from step 0 to step 15 of one initkey.
Image CD{};

// KS over the C/D image cd: step 0 loads it from the key, every step carries it on.
void key_step(Image& cd, std::span<std::uint8_t, 6> slot, std::int16_t n, ConstBlock key) {
  // C lies in bytes 0 to 3 and D in bytes 4 to 7, 28 bits each, with the low 4 bits of the last
  // byte as a gap. Later steps rotate what the step before left, so n must run from 0 to 15 in
  // order.
  if (n == 0) permute(cd, key, PC1tbl, 64);
  const std::uint16_t count = shifttbl[static_cast<std::size_t>(n)];
  rotate(std::span(cd).first<4>(), count);
  rotate(std::span(cd).last<4>(), count);
  Image subkey;
  permute(subkey, cd, PC2tbl, 48);
  std::copy_n(subkey.begin(), slot.size(), slot.begin());
  // Unlike a memset of a dying local, this call is not optimized away.
  explicit_bzero(subkey.data(), subkey.size());
}

// Native load and store of 4 image bytes; masks are tested and combined this way.
std::uint32_t load(std::span<const std::uint8_t, 4> bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes.data(), sizeof word);
  return word;
}

void store(std::span<std::uint8_t, 4> bytes, std::uint32_t word) {
  std::memcpy(bytes.data(), &word, sizeof word);
}

std::uint32_t word0(std::span<const std::uint8_t, 8> image) {
  return load(image.first<4>());
}
std::uint32_t word1(std::span<const std::uint8_t, 8> image) {
  return load(image.last<4>());
}

}  // namespace

void cipher_block(const std::array<Subkey, 16>& schedule, Block block, bool reverse) {
  Image work;
  std::copy(block.begin(), block.end(), work.begin());
  Image ip;
  permute(ip, work, IPtbl, 64);

  std::uint32_t L = word0(ip);
  std::uint32_t R = word1(ip);
  if constexpr (kSwapHalves) {
    swapbyte(L);
    swapbyte(R);
  }
  for (int n = 1; n <= 16; ++n) {
    const Subkey& K = schedule[static_cast<std::size_t>(reverse ? 16 - n : n - 1)];
    const std::uint32_t next_R = L ^ f(R, K);
    L = R;
    R = next_R;
  }

  // The preoutput is R16 followed by L16.
  if constexpr (kSwapHalves) {
    swapbyte(R);
    swapbyte(L);
  }
  Image preoutput;
  store(std::span(preoutput).first<4>(), R);
  store(std::span(preoutput).last<4>(), L);
  inverse_permute(work, preoutput, IPtbl, 64);
  std::copy(work.begin(), work.end(), block.begin());
}

// A byte below 0x80 comes out with an odd number of ones: 0x41 has two and becomes 0xC1, 0x43 has
// three and stays.
std::uint8_t oddparity(std::uint8_t b) {
  int ones = 0;
  for (int bit = 0; bit < 7; ++bit) ones += (b >> bit) & 1;
  if (ones % 2 == 0) b ^= 0x80;
  return b;
}

void KS(std::span<std::uint8_t, 6> slot, std::int16_t n, ConstBlock key) {
  key_step(CD, slot, n, key);
}

// Rotates 28 bits left by 1 or 2. With bytes 80 00 00 10 and count 1, the top bit is carried into
// byte 3, giving 21; the last step lifts that low bit over the gap, giving 30, and byte 0 becomes
// 00.
void rotate(std::span<std::uint8_t, 4> half, std::uint16_t count) {
  unsigned carry = half[0] >> (8 - count);
  for (int j = 3; j >= 0; --j) {
    const unsigned shifted = (unsigned{half[static_cast<std::size_t>(j)]} << count) + carry;
    half[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(shifted);
    carry = shifted >> 8;
  }
  // The bits that came in at the bottom of byte 3 belong just above the 4-bit gap.
  if (count == 2) {
    half[3] = static_cast<std::uint8_t>((half[3] & 0xC0) | ((half[3] << 4) & 0x30));
  } else {
    half[3] = static_cast<std::uint8_t>((half[3] & 0xE0) | ((half[3] << 4) & 0x10));
  }
}

// Output bit Pmask[i] is set when the input has a bit in common with table[i]. Input and masks are
// loaded in the same native order, so no swap is needed, and since both words are read before the
// stores, out may be the same memory as in.
void permute(Block out, ConstBlock in, std::span<const Mask> table, std::uint16_t count) {
  const std::uint32_t in0 = word0(in);
  const std::uint32_t in1 = word1(in);
  std::uint32_t out0 = 0;
  std::uint32_t out1 = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (((in0 & word0(table[i])) | (in1 & word1(table[i]))) != 0) {
      out0 |= word0(Pmask[i]);
      out1 |= word1(Pmask[i]);
    }
  }
  store(out.first<4>(), out0);
  store(out.last<4>(), out1);
}

// The roles of table and Pmask are exchanged: an input bit at Pmask[i] goes to the place table[i]
// names, which undoes permute for a table of distinct single bits.
void inverse_permute(Block out, ConstBlock in, std::span<const Mask> table, std::uint16_t count) {
  const std::uint32_t in0 = word0(in);
  const std::uint32_t in1 = word1(in);
  std::uint32_t out0 = 0;
  std::uint32_t out1 = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (((in0 & word0(Pmask[i])) | (in1 & word1(Pmask[i]))) != 0) {
      out0 |= word0(table[i]);
      out1 |= word1(table[i]);
    }
  }
  store(out.first<4>(), out0);
  store(out.last<4>(), out1);
}

std::uint32_t f(std::uint32_t R, Subkey K) {
  Image r{};
  if constexpr (kSwapHalves) swapbyte(R);
  store(std::span(r).first<4>(), R);
  Image e;
  permute(e, r, Etbl, 48);
  for (std::size_t j = 0; j < K.size(); ++j) e[j] ^= K[j];

  std::uint32_t S = 0;
  // Box 0 fills the top four bits (shift 28) and box 7 the lowest (shift 0).
  for (std::int16_t i = 0; i < 8; ++i) S |= std::uint32_t{fourbits(e, i)} << (28 - 4 * i);

  Image s{};
  if constexpr (kSwapHalves) swapbyte(S);
  store(std::span(s).first<4>(), S);
  Image p;
  permute(p, s, Ptbl, 32);
  std::uint32_t result = word0(p);
  if constexpr (kSwapHalves) swapbyte(result);
  return result;
}

// A group may straddle two bytes, so it is joined from two pieces. Each piece has four entries in
// ex6: the byte, a right shift, a left shift and the mask of the bits to keep.
std::uint16_t sixbits(Image image, std::int16_t i) {
  std::uint16_t group = 0;
  for (std::size_t d = 0; d < 2; ++d) {
    const std::size_t at = 8 * static_cast<std::size_t>(i) + 4 * d;
    auto bits = static_cast<std::uint8_t>(image[ex6[at]] >> ex6[at + 1]);
    bits = static_cast<std::uint8_t>(bits << ex6[at + 2]);
    group |= bits & ex6[at + 3];
  }
  return group;
}

std::uint16_t fourbits(Image image, std::int16_t i) {
  const std::uint16_t group = sixbits(image, i);
  // The outer two bits choose the row and the inner four the column: 101101 gives row 3 and column
  // 6, so for i = 2 the index is 128 + 48 + 6 = 182.
  const unsigned row = ((group >> 4) & 2) | (group & 1);
  const unsigned column = (group >> 1) & 15;
  return stbl[static_cast<std::size_t>(i) * 64 + row * 16 + column];
}

void swapbyte(std::uint32_t& word) {
  std::array<std::uint8_t, 4> bytes;
  std::memcpy(bytes.data(), &word, sizeof word);
  std::swap(bytes[0], bytes[3]);
  std::swap(bytes[1], bytes[2]);
  std::memcpy(&word, bytes.data(), sizeof word);
}

void setparity(Block key) {
  for (std::uint8_t& byte : key) byte = oddparity(byte);
}

void initkey(ConstBlock key) {
  for (std::int16_t n = 0; n < 16; ++n) KS(KStbl[static_cast<std::size_t>(n)], n, key);
}

void makeschedule(std::array<Subkey, 16>& subkeys, ConstBlock key) {
  Image cd{};
  for (std::int16_t n = 0; n < 16; ++n) key_step(cd, subkeys[static_cast<std::size_t>(n)], n, key);
  explicit_bzero(cd.data(), cd.size());
}

std::array<std::span<const std::uint8_t>, 2> keymemory() {
  // These are views of the live globals, not copies, so their contents change with the next
  // initkey. The first spans all sixteen subkeys, which lie one after another.
  return {std::span<const std::uint8_t>(KStbl.front().data(), sizeof KStbl),
          std::span<const std::uint8_t>(CD.data(), sizeof CD)};
}

void encrypt(Block block) {
  cipher_block(KStbl, block, false);
}

void decrypt(Block block) {
  cipher_block(KStbl, block, true);
}

}  // namespace des
