#include "des/des_bulk.h"

#include <algorithm>
#include <cstring>

#include "des/des_internal.h"

namespace des {
namespace {

// One block at a time through the reference steps, under the run's own subkeys.
void CryptScalar(const BulkKey& key, bool reverse, std::span<const std::uint8_t> in,
                 std::span<std::uint8_t> out) {
  for (std::size_t at = 0; at + 8 <= in.size(); at += 8) {
    Image block;
    std::memcpy(block.data(), in.data() + at, 8);
    Image ip;
    permute(ip, block, IPtbl, 64);
    std::uint32_t L = 0, R = 0;
    for (int i = 0; i < 4; ++i) {
      L = (L << 8) | ip[static_cast<std::size_t>(i)];
      R = (R << 8) | ip[static_cast<std::size_t>(i + 4)];
    }
    for (int n = 0; n < 16; ++n) {
      const Subkey& K = key.subkeys[static_cast<std::size_t>(reverse ? 15 - n : n)];
      const std::uint32_t next_R = L ^ f(R, K);
      L = R;
      R = next_R;
    }
    Image preoutput;
    for (int i = 0; i < 4; ++i) {
      preoutput[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(R >> (24 - 8 * i));
      preoutput[static_cast<std::size_t>(i + 4)] = static_cast<std::uint8_t>(L >> (24 - 8 * i));
    }
    inverse_permute(block, preoutput, IPtbl, 64);
    std::memcpy(out.data() + at, block.data(), 8);
  }
}

}  // namespace

BulkKey CopySchedule() {
  BulkKey key;
  std::copy(KStbl.begin(), KStbl.end(), key.subkeys.begin());
  return key;
}

void EncryptBlocks(const BulkKey& key, std::span<const std::uint8_t> in,
                   std::span<std::uint8_t> out) {
  CryptScalar(key, false, in, out);
}

void DecryptBlocks(const BulkKey& key, std::span<const std::uint8_t> in,
                   std::span<std::uint8_t> out) {
  CryptScalar(key, true, in, out);
}

std::string_view BulkVariantName() {
  return "scalar";
}

}  // namespace des
