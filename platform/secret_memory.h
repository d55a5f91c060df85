// Memory that holds a password or a key string: kept out of swap and out of core dumps.
#pragma once

#include <cstddef>

namespace platform {

// Locks the pages of the region into memory (mlock; where the limit refuses it, the region
// simply stays unlocked) and makes the process non-dumpable for the rest of its life, since
// key material outlives the secrets it came from. Pages shared by several regions stay locked
// until the last of them is released.
void ProtectSecretMemory(const void* data, std::size_t size);

// Ends the protection of a region given to ProtectSecretMemory; the caller has cleared it.
void ReleaseSecretMemory(const void* data, std::size_t size);

}  // namespace platform
