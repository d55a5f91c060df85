/*
 * Holds the window pointer that workers share, null at start, and registers the DES and IDEA key
 * buffers with the platform's memory protection.
 */
#include "filecrypt/shared_state.h"

#include "des/des.h"
#include "filecrypt/idea_entries.h"
#include "filecrypt/idea_stream.h"
#include "platform/secret_memory.h"

namespace filecrypt {

std::atomic<platform::Window*> tempHwnd{nullptr};

void ProtectKeyMaterial() {
  // The static's initialiser runs once; a worker that calls meanwhile waits until it has finished.
  [[maybe_unused]] static const bool protected_once = [] {
    for (std::span<const std::uint8_t> region : des::keymemory())
      platform::ProtectSecretMemory(region.data(), region.size());
    platform::ProtectSecretMemory(userKey.data(), sizeof userKey);
    platform::ProtectSecretMemory(key.data(), sizeof key);
    platform::ProtectSecretMemory(inBuf.data(), sizeof inBuf);
    platform::ProtectSecretMemory(outBuf.data(), sizeof outBuf);
    return true;
  }();
}

}  // namespace filecrypt
