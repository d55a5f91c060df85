// Cutting a bulk call into the fixed batches that a variant works on, for every variant.
// Nothing here uses the standard library beyond memcpy and explicit_bzero (see
// idea_bulk_variants.h).
#pragma once

#include <string.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace idea_bulk {

// Runs blocks blocks from in into out through crypt_batch(batch_in, batch_out), which takes
// kBatchBlocks blocks at a time and reads all of them before it writes, so in may be out. The
// last blocks go through a zero-filled batch: lanes never mix, so each block comes out as it
// would from a full one. That batch holds the blocks' bytes, so it is wiped before it goes.
template <std::size_t kBatchBlocks, class CryptBatch>
inline void CryptInBatches(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                           const CryptBatch& crypt_batch) {
  std::size_t done = 0;
  for (; blocks - done >= kBatchBlocks; done += kBatchBlocks)
    crypt_batch(in + 8 * done, out + 8 * done);
  const std::size_t rest = blocks - done;
  if (rest == 0) return;
  std::uint8_t batch[kBatchBlocks * 8] = {};
  std::memcpy(batch, in + 8 * done, 8 * rest);
  crypt_batch(batch, batch);
  std::memcpy(out + 8 * done, batch, 8 * rest);
  explicit_bzero(batch, sizeof batch);
}

}  // namespace idea_bulk
