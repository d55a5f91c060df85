// The recognition rule: "DES" within the first 20 bytes, before the first zero byte; and it
// reads no byte beyond the 20th, which here would touch a page that cannot be read.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "filecrypt/des_container.h"
#include "fuzz_support.h"

namespace {

// A readable page followed by one that is not; the bytes go at the end of the first.
std::uint8_t* GuardedEnd() {
  static std::uint8_t* end = [] {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* pages =
        ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) std::abort();
    auto* bytes = static_cast<std::uint8_t*>(pages);
    if (::mprotect(bytes + page, page, PROT_NONE) != 0) std::abort();
    return bytes + page;
  }();
  return end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t readable = std::min<std::size_t>(size, filecrypt::kDesHeaderSize);
  std::uint8_t* first = GuardedEnd() - readable;
  std::copy_n(data, readable, first);
  // The span claims the whole input; only its first 20 bytes are there to be read.
  const bool recognised = filecrypt::IsDesContainer(std::span<const std::uint8_t>(first, size));

  std::string_view searched(reinterpret_cast<const char*>(data), readable);
  searched = searched.substr(0, searched.find('\0'));
  FUZZ_CHECK(recognised == (searched.find("DES") != std::string_view::npos));
  return 0;
}
