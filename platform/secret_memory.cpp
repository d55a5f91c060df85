#include "platform/secret_memory.h"

#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Locks do not nest: one munlock unlocks a page for every buffer on it, so pages are counted.
// The locks are the process's, whoever holds the buffers, and so are the counts.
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

std::size_t PageSize() {
  static const auto page_size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page_size;
}

}  // namespace

SparePages::~SparePages() {
  for (const auto& [pages, size] : pages_) {
    ::munlock(pages, size);
    ::munmap(pages, size);
  }
}

void* SparePages::Take(std::size_t size) {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(pages_.rbegin(), pages_.rend(),
                                  [size](const auto& spare) { return spare.second == size; });
  if (found == pages_.rend()) return nullptr;
  void* pages = found->first;
  pages_.erase(std::next(found).base());
  return pages;
}

bool SparePages::Keep(void* pages, std::size_t size) {
  std::lock_guard lock(mutex_);
  if (pages_.size() >= kMost) return false;
  pages_.emplace_back(pages, size);
  return true;
}

SecretPages::SecretPages(SparePages& spares, std::size_t size)
    : spares_(spares),
      mapped_((std::max<std::size_t>(size, 1) + PageSize() - 1) / PageSize() * PageSize()) {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  data_ = spares_.Take(mapped_);
  if (data_ != nullptr) return;
  data_ = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data_ == MAP_FAILED) throw std::bad_alloc();
  ::madvise(data_, mapped_, MADV_DONTDUMP);
  // Pages of their own: no other region shares them, so they need no count.
  ::mlock(data_, mapped_);
}

SecretPages::~SecretPages() {
  explicit_bzero(data_, mapped_);
  if (spares_.Keep(data_, mapped_)) return;
  ::munlock(data_, mapped_);
  ::munmap(data_, mapped_);
}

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
