#include "platform/secret_memory.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace platform {
namespace {

// Locks do not nest: one munlock unlocks a page for every buffer on it, so pages are counted.
struct LockedPages {
  std::mutex mutex;
  std::map<std::uintptr_t, std::size_t> users;  // page address -> regions on it
};

LockedPages& Pages() {
  static LockedPages pages;
  return pages;
}

template <class Visit>
void ForEachPage(const void* data, std::size_t size, Visit visit) {
  if (size == 0) return;
  const auto page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(data) / page_size * page_size;
  const auto last = (reinterpret_cast<std::uintptr_t>(data) + size - 1) / page_size * page_size;
  for (std::uintptr_t page = first; page <= last; page += page_size)
    visit(page, static_cast<std::size_t>(page_size));
}

}  // namespace

void ProtectSecretMemory(const void* data, std::size_t size) {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  LockedPages& pages = Pages();
  std::lock_guard lock(pages.mutex);
  ForEachPage(data, size, [&](std::uintptr_t page, std::size_t page_size) {
    if (pages.users[page]++ == 0) ::mlock(reinterpret_cast<const void*>(page), page_size);
  });
}

void ReleaseSecretMemory(const void* data, std::size_t size) {
  LockedPages& pages = Pages();
  std::lock_guard lock(pages.mutex);
  ForEachPage(data, size, [&](std::uintptr_t page, std::size_t page_size) {
    const auto found = pages.users.find(page);
    if (found == pages.users.end()) return;
    if (--found->second == 0) {
      pages.users.erase(found);
      ::munlock(reinterpret_cast<const void*>(page), page_size);
    }
  });
}

}  // namespace platform
