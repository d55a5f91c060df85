// The variants behind the bulk calls of des_bulk.h, for the dispatch and for the test driver
// that runs each one the CPU supports. Nothing outside des/, its tests and its benchmarks
// includes this header.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "des/des_bitslice.h"
#include "des/des_bulk.h"

namespace des {

// Enciphers or deciphers in.size() / 8 blocks from in into out, as EncryptBlocks does.
using BulkCrypt = void (*)(const BulkKey& key, std::span<const std::uint8_t> in,
                           std::span<std::uint8_t> out);

// One part of an enciphering call alone, over the whole batches of in (see bitslice::RunPart).
using BulkPart = void (*)(bitslice::Part part, const BulkKey& key, std::span<const std::uint8_t> in,
                          std::span<std::uint8_t> out);

struct BulkVariant {
  std::string_view name;
  bool (*supported)();  // whether this CPU can run it
  BulkCrypt encrypt;
  BulkCrypt decrypt;
  BulkPart part;  // for the bitsliced variants, else nullptr
};

// Every variant of this build, fastest first: the vector ones this build has, then the portable
// bitsliced one, then the block-by-block one. The bulk calls use the first bitsliced one that
// the CPU supports, or the portable one when VEXLAN_PORTABLE_ENGINES=1.
std::span<const BulkVariant> BulkVariants();

}  // namespace des
