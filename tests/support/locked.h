// Whether memory is kept out of swap, as /proc/self/smaps tells.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace testing_support {

// The sanitizers' run-time libraries turn mlock into nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMlockWorks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kMlockWorks = false;
#else
inline constexpr bool kMlockWorks = true;
#endif
#else
inline constexpr bool kMlockWorks = true;
#endif

// The locked kilobytes of the mapping that holds address, or -1 when none does.
inline long LockedKilobytesOfMappingAt(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2 && line.find(':') > 8) {
      inside = start <= at && at < end;
    } else if (inside && line.starts_with("Locked:")) {
      return std::stol(line.substr(7));
    }
  }
  return -1;
}

}  // namespace testing_support
