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

// Wiped pages kept, still locked, for the next SecretPages of their size: runs on many small
// files one after another would map, lock, unlock and unmap pages for each, and where many
// threads run, an unmap makes every processor that runs one drop its address translations.
struct SparePages {
  static constexpr std::size_t kMost = 64;
  std::mutex mutex;
  std::vector<std::pair<void*, std::size_t>> pages;  // address and size
};

// Never destroyed: pages may be released while the process ends.
SparePages& Spares() {
  static SparePages& spares = *std::make_unique<SparePages>().release();
  return spares;
}

void* TakeSpare(std::size_t size) {
  SparePages& spares = Spares();
  std::lock_guard lock(spares.mutex);
  const auto found = std::find_if(spares.pages.rbegin(), spares.pages.rend(),
                                  [size](const auto& spare) { return spare.second == size; });
  if (found == spares.pages.rend()) return nullptr;
  void* pages = found->first;
  spares.pages.erase(std::next(found).base());
  return pages;
}

bool KeepSpare(void* pages, std::size_t size) {
  SparePages& spares = Spares();
  std::lock_guard lock(spares.mutex);
  if (spares.pages.size() >= SparePages::kMost) return false;
  spares.pages.emplace_back(pages, size);
  return true;
}

}  // namespace

SecretPages::SecretPages(std::size_t size)
    : mapped_((std::max<std::size_t>(size, 1) + PageSize() - 1) / PageSize() * PageSize()) {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  data_ = TakeSpare(mapped_);
  if (data_ != nullptr) return;
  data_ = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data_ == MAP_FAILED) throw std::bad_alloc();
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
  if (KeepSpare(data_, mapped_)) return;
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
