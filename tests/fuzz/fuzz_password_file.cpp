// The password file of vexlan-cli: its first line, without the line ending, up to 255
// characters; and that line's conversion into code page 850, one byte per character.
#include <locale.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "cli/secret_input.h"
#include "fuzz_support.h"

namespace {

int PasswordFile() {
  static const int fd = [] {
    const int created = ::memfd_create("password-file", MFD_CLOEXEC);
    if (created < 0) std::abort();
    return created;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setlocale(LC_ALL, "C.UTF-8");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = PasswordFile();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    std::abort();
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  std::string_view line = contents.substr(0, contents.find('\n'));

  cli::Secret secret;
  const platform::Status read = cli::ReadSecretFile("/proc/self/fd/" + std::to_string(fd), secret);
  if (line.size() > 255) {
    FUZZ_CHECK(!read.ok());
    FUZZ_CHECK(secret.size() == 0);
    return 0;
  }
  FUZZ_CHECK(read.ok());
  if (line.ends_with('\r')) line.remove_suffix(1);
  FUZZ_CHECK(secret.view() == line);

  cli::Secret converted;
  if (!platform::ToCodePage850(secret.view(), platform::LocaleEncoding(), converted).ok()) {
    FUZZ_CHECK(converted.size() == 0);
    return 0;
  }
  // One byte for each character: the UTF-8 bytes that do not continue a character.
  const auto characters = std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  });
  FUZZ_CHECK(converted.size() == static_cast<std::size_t>(characters));
  const bool ascii = std::all_of(line.begin(), line.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  FUZZ_CHECK(!ascii || converted.view() == line);
  return 0;
}
