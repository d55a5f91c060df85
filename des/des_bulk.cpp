#include "des/des_bulk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "des/des_bitslice.h"
#include "des/des_bulk_variants.h"
#include "des/des_internal.h"
#include "engines/portable_switch.h"

namespace des {
namespace {

// One block at a time through the reference rounds, under the run's own subkeys.
void CryptScalar(const BulkKey& key, bool reverse, std::span<const std::uint8_t> in,
                 std::span<std::uint8_t> out) {
  for (std::size_t at = 0; at + 8 <= in.size(); at += 8) {
    Image block;
    std::memcpy(block.data(), in.data() + at, 8);
    cipher_block(key.subkeys(), block, reverse);
    std::memcpy(out.data() + at, block.data(), 8);
  }
}

void EncryptScalar(const BulkKey& key, std::span<const std::uint8_t> in,
                   std::span<std::uint8_t> out) {
  CryptScalar(key, false, in, out);
}

void DecryptScalar(const BulkKey& key, std::span<const std::uint8_t> in,
                   std::span<std::uint8_t> out) {
  CryptScalar(key, true, in, out);
}

using SliceCrypt = void (*)(const std::uint64_t*, bool, const std::uint8_t*, std::uint8_t*,
                            std::size_t);

template <SliceCrypt crypt, bool decrypt>
void Bitsliced(const BulkKey& key, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  crypt(key.masks().data(), decrypt, in.data(), out.data(), in.size() / 8);
}

using SlicePart = void (*)(bitslice::Part, const std::uint64_t*, const std::uint8_t*, std::uint8_t*,
                           std::size_t);

template <SlicePart run>
void BitslicedPart(bitslice::Part part, const BulkKey& key, std::span<const std::uint8_t> in,
                   std::span<std::uint8_t> out) {
  run(part, key.masks().data(), in.data(), out.data(), in.size() / 8);
}

bool Always() {
  return true;
}

#if defined(VEXLAN_DES_AVX2)
bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
#endif

constexpr std::string_view kPortable = "bitslice-portable";

constexpr BulkVariant kVariants[] = {
#if defined(VEXLAN_DES_AVX2)
    {"bitslice-avx512", HasAvx512, Bitsliced<bitslice::CryptAvx512, false>,
     Bitsliced<bitslice::CryptAvx512, true>, BitslicedPart<bitslice::PartAvx512>},
    {"bitslice-avx2", HasAvx2, Bitsliced<bitslice::CryptAvx2, false>,
     Bitsliced<bitslice::CryptAvx2, true>, BitslicedPart<bitslice::PartAvx2>},
#endif
    {kPortable, Always, Bitsliced<bitslice::CryptPortable, false>,
     Bitsliced<bitslice::CryptPortable, true>, BitslicedPart<bitslice::PartPortable>},
    {"scalar", Always, EncryptScalar, DecryptScalar, nullptr},
};

const BulkVariant& Chosen() {
  static const BulkVariant& chosen = []() -> const BulkVariant& {
    const bool portable_only = engines::PortableEnginesForced();
    for (const BulkVariant& variant : kVariants) {
      if (portable_only ? variant.name == kPortable : variant.supported()) return variant;
    }
    return kVariants[0];
  }();
  return chosen;
}

}  // namespace

std::span<const BulkVariant> BulkVariants() {
  return kVariants;
}

void MakeBulkKey(std::span<const std::uint8_t, 8> prepared_key, BulkKey& key) {
  static_assert(std::is_same_v<BulkKey::Schedule, std::array<Subkey, 16>>);
  makeschedule(key.subkeys_, prepared_key);
  for (std::size_t n = 0; n < 16; ++n) {
    for (std::size_t bit = 0; bit < 48; ++bit) {
      const bool set = (key.subkeys_[n][bit / 8] >> (7 - bit % 8)) & 1;
      key.masks_[48 * n + bit] = set ? ~std::uint64_t{0} : 0;
    }
  }
}

void EncryptBlocks(const BulkKey& key, std::span<const std::uint8_t> in,
                   std::span<std::uint8_t> out) {
  Chosen().encrypt(key, in, out);
}

void DecryptBlocks(const BulkKey& key, std::span<const std::uint8_t> in,
                   std::span<std::uint8_t> out) {
  Chosen().decrypt(key, in, out);
}

std::string_view BulkVariantName() {
  return Chosen().name;
}

}  // namespace des
