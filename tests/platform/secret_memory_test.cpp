// Secrets stay out of swap (their pages locked, counted per page) and out of core dumps.
#include "platform/secret_memory.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/secret.h"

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

}  // namespace
}  // namespace platform
