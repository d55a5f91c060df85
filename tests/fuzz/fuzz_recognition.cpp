// The recognition rule: the magic "DES " at offset 0 and zero bytes at offsets 4, 13, 14 and
// 15; and it reads no byte beyond the 16th, which here would touch a page that cannot be read.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "filecrypt/des_container.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kBytesLookedAt = 16;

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
  const std::size_t readable = std::min(size, kBytesLookedAt);
  std::uint8_t* first = GuardedEnd() - readable;
  std::copy_n(data, readable, first);
  // The span claims the whole input; only its first 16 bytes are there to be read.
  const bool recognised = filecrypt::IsDesContainer(std::span<const std::uint8_t>(first, size));

  const std::string_view bytes(reinterpret_cast<const char*>(data), readable);
  const bool header = bytes.size() == kBytesLookedAt && bytes.starts_with("DES ") &&
                      bytes[4] == '\0' && bytes.substr(13, 3) == std::string_view("\0\0\0", 3);
  FUZZ_CHECK(recognised == header);
  return 0;
}
