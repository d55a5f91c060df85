// Secrets stay out of swap (their pages locked, counted per page) and out of core dumps.
#include "platform/secret_memory.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/secret.h"
#include "support/locked.h"
#include "support/watched_pages.h"

namespace platform {
namespace {

// The VmLck line of /proc/self/status, in kB.
long LockedKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmLck:")) return std::stol(line.substr(6));
  return -1;
}

// The sanitizers' run-time libraries turn mlock into nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMlockWorks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMlockWorks = false;
#else
constexpr bool kMlockWorks = true;
#endif
#else
constexpr bool kMlockWorks = true;
#endif

bool MayLockAPage() {
  rlimit limit{};
  return ::geteuid() == 0 || (::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 &&
                              limit.rlim_cur >= static_cast<rlim_t>(2 * ::sysconf(_SC_PAGESIZE)));
}

// Two buffers on one page of their own.
struct alignas(4096) TwoSecrets {
  std::optional<SecretBuffer<64>> first;
  std::optional<SecretBuffer<64>> second;
};

TEST(SecretMemory, PagesStayLockedUntilTheirLastSecretGoes) {
  if (!kMlockWorks) GTEST_SKIP() << "a sanitizer makes mlock do nothing";
  if (!MayLockAPage()) GTEST_SKIP() << "the memory lock limit is below two pages here";
  ASSERT_EQ(::sysconf(_SC_PAGESIZE), 4096);
  auto secrets = std::make_unique<TwoSecrets>();
  const long before = LockedKilobytes();
  ASSERT_GE(before, 0);
  secrets->first.emplace("password one");
  secrets->second.emplace("password two");
  EXPECT_EQ(LockedKilobytes(), before + 4);
  secrets->first.reset();
  EXPECT_EQ(LockedKilobytes(), before + 4);  // the second still lives on the page
  EXPECT_EQ(secrets->second->view(), "password two");
  secrets->second.reset();
  EXPECT_EQ(LockedKilobytes(), before);
}

TEST(SecretMemory, TheFirstSecretMakesTheProcessNonDumpableForGood) {
  ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
  { SecretBuffer<32> password("hunter22"); }
  // Key schedules made from it outlive the buffer, so the process stays non-dumpable.
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

// A run's key material lives in pages of its own, locked while it lives, and those pages are
// wiped before they go, whatever was written into them.
TEST(SecretMemory, ABoxHoldsItsObjectInLockedPagesThatAreWipedBeforeTheyGo) {
  struct Released {
    const std::uint8_t* at;
    std::size_t size;
    bool wiped;
  };
  std::vector<Released> released;
  testing_support::WatchedPages spares;
  spares.Watch([&](std::span<const std::uint8_t> pages) {
    released.push_back(
        {pages.data(), pages.size(),
         std::all_of(pages.begin(), pages.end(), [](std::uint8_t b) { return b == 0; })});
  });
  const std::uint8_t* object = nullptr;
  long locked = -1;
  ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
  {
    // Larger than a page, and built from an argument in place.
    SecretBox<std::array<std::uint8_t, 5000>> box(spares, std::array<std::uint8_t, 5000>{0x5A});
    EXPECT_EQ(box.get()[0], 0x5A);
    EXPECT_EQ(box.get()[4999], 0);
    box->fill(0xA5);
    object = box->data();
    locked = testing_support::LockedKilobytesOfMappingAt(object + 4096);
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
  }
  spares.Watch({});
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].at, object) << "the object is the first thing in its pages";
  EXPECT_EQ(released[0].size, 2u * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  EXPECT_TRUE(released[0].wiped);
  if (kMlockWorks && MayLockAPage()) {
    EXPECT_EQ(locked, static_cast<long>(released[0].size / 1024)) << "all of its pages locked";
  }
}

}  // namespace
}  // namespace platform
