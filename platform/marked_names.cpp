#include "platform/marked_names.h"

#include <limits.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>

namespace platform {
namespace {

constexpr std::string_view kUniqueAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Whatever the locale says of other bytes.
bool IsUniqueCharacter(char c) {
  return kUniqueAlphabet.find(c) != std::string_view::npos;
}

// Six characters of the alphabet, from a generator seeded once from the system's randomness.
std::string UniqueCharacters() {
  static std::mutex mutex;
  static std::mt19937_64 generator([] {
    std::uint64_t seed = 0;
    // Fails rather than waits while the system's random pool is not ready; time and process id
    // then make the seed.
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed)
      seed = static_cast<std::uint64_t>(::time(nullptr)) ^ (std::uint64_t(::getpid()) << 32);
    return seed;
  }());
  std::lock_guard lock(mutex);
  std::uint64_t bits = generator();
  std::string characters(kUniqueCharacters, ' ');
  for (char& c : characters) {
    // Takes base-62 digits, lowest first: a draw of 63 gives BBAAAA.
    c = kUniqueAlphabet[bits % kUniqueAlphabet.size()];
    bits /= kUniqueAlphabet.size();
  }
  return characters;
}

}  // namespace

std::size_t MarkedNameRoom(std::string_view mark) {
  return NAME_MAX - mark.size() - kUniqueCharacters;
}

std::string MarkedNamePrefix(const std::string& name, std::string_view mark) {
  return name.substr(0, std::min(name.size(), MarkedNameRoom(mark))) + std::string(mark);
}

std::string UniqueMarkedName(const std::string& name, std::string_view mark) {
  return MarkedNamePrefix(name, mark) + UniqueCharacters();
}

bool IsMarkedName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kUniqueCharacters || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     IsUniqueCharacter);
}

bool IsAnyMarkedName(std::string_view name, std::string_view mark) {
  // Something must stand before the mark; this also keeps the subtraction below from wrapping.
  if (name.size() <= mark.size() + kUniqueCharacters) return false;
  const std::size_t mark_at = name.size() - kUniqueCharacters - mark.size();
  // The prefix comes from the name itself, so this call tests only the last six characters.
  return IsMarkedName(name, name.substr(0, mark_at + mark.size())) &&
         name.substr(mark_at, mark.size()) == mark;
}

bool IsAnyRunsName(std::string_view name) {
  return IsAnyMarkedName(name, kWorkingCopyMark) || IsAnyMarkedName(name, kPassingMark);
}

bool IsMarkedNameOf(std::string_view marked, const std::string& file_name, std::string_view mark) {
  return IsMarkedName(marked, MarkedNamePrefix(file_name, mark));
}

std::string_view NameBeforeMark(std::string_view marked, std::string_view mark) {
  if (marked.size() < mark.size() + kUniqueCharacters) return {};
  return marked.substr(0, marked.size() - mark.size() - kUniqueCharacters);
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  // Without a slash, npos + 1 wraps to 0 and the whole path is kept.
  return path.substr(path.rfind('/') + 1);
}

std::string PathIn(const std::string& directory, const std::string& name) {
  return (directory == "/" ? "" : directory) + "/" + name;
}

}  // namespace platform
