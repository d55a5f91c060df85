#include "platform/secret_memory.h"

#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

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

std::size_t PageSize() {
  static const auto page_size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page_size;
}

struct PagesWatch {
  std::mutex mutex;
  std::function<void(std::span<const std::uint8_t>)> watch;
};

PagesWatch& Watch() {
  static PagesWatch watch;
  return watch;
}

}  // namespace

SecretPages::SecretPages(std::size_t size)
    : mapped_((std::max<std::size_t>(size, 1) + PageSize() - 1) / PageSize() * PageSize()) {
  data_ = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data_ == MAP_FAILED) throw std::bad_alloc();
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::madvise(data_, mapped_, MADV_DONTDUMP);
  // Pages of their own: no other region shares them, so they need no count.
  ::mlock(data_, mapped_);
}

SecretPages::~SecretPages() {
  explicit_bzero(data_, mapped_);
  {
    PagesWatch& watch = Watch();
    std::lock_guard lock(watch.mutex);
    if (watch.watch) watch.watch({static_cast<const std::uint8_t*>(data_), mapped_});
  }
  ::munlock(data_, mapped_);
  ::munmap(data_, mapped_);
}

void WatchSecretPagesForTests(std::function<void(std::span<const std::uint8_t> pages)> watch) {
  PagesWatch& pages_watch = Watch();
  std::lock_guard lock(pages_watch.mutex);
  pages_watch.watch = std::move(watch);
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
