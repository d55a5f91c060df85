#include "platform/codepage850.h"

#include <iconv.h>
#include <langinfo.h>
#include <string.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/secret_memory.h"

namespace platform {

const char* LocaleEncoding() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return "UTF-8";
  return codeset;
}

Status ToCodePage850(std::string_view text, const char* encoding, PasswordBuffer& converted) {
  converted.Clear();
  iconv_t conversion = ::iconv_open("CP850", encoding);
  if (conversion == reinterpret_cast<iconv_t>(-1))
    return FailureFromErrno("cannot convert the password into code page 850");
  PasswordBuffer input(text);
  PasswordBuffer output;
  char buffer[256];
  ProtectSecretMemory(buffer, sizeof buffer);
  char* in = const_cast<char*>(input.c_str());
  std::size_t in_left = input.size();
  char* out = buffer;
  std::size_t out_left = sizeof buffer - 1;
  const std::size_t result = ::iconv(conversion, &in, &in_left, &out, &out_left);
  const int error = errno;
  ::iconv_close(conversion);
  output.Assign(std::string_view(buffer, static_cast<std::size_t>(out - buffer)));
  explicit_bzero(buffer, sizeof buffer);
  ReleaseSecretMemory(buffer, sizeof buffer);
  if (result == static_cast<std::size_t>(-1)) {
    if (error == E2BIG) return Failure{0, "the password is too long"};
    return Failure{0,
                   "the password holds a character that code page 850 does not have, or that "
                   "is not valid in " +
                       std::string(encoding)};
  }
  converted.Assign(output.view());
  return Ok();
}

}  // namespace platform
