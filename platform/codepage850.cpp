#include "platform/codepage850.h"

#include <iconv.h>
#include <langinfo.h>
#include <string.h>
#include <strings.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/secret_memory.h"

namespace platform {
namespace {

// The characters of bytes 0x80 to 0xFF of code page 850; bytes below 0x80 are ASCII. As IBM
// defines it, and as glibc's iconv and Python's cp850 codec both give it.
constexpr std::array<char32_t, 128> kUpperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // 0xB0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // 0xC8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // 0xD0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // 0xD8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // 0xE0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // 0xE8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // 0xF0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

Failure MissingCharacter(const char* encoding) {
  return Failure{0,
                 "the password holds a character that code page 850 does not have, or that "
                 "is not valid in " +
                     std::string(encoding)};
}

// The character that starts at text[at], which moves past it; empty for bytes that are not
// UTF-8 (a stray continuation byte, a cut sequence, an overlong form, a surrogate).
std::optional<char32_t> NextCharacter(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t character = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    character = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    character = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    character = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    character = (character << 6) | (byte(at + i) & 0x3F);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (character < kSmallest[length] || character > 0x10FFFF ||
      (character >= 0xD800 && character <= 0xDFFF))
    return std::nullopt;
  at += length;
  return character;
}

std::optional<char> ByteFor(char32_t character) {
  if (character < 0x80) return static_cast<char>(character);
  for (std::size_t i = 0; i < kUpperHalf.size(); ++i)
    if (kUpperHalf[i] == character) return static_cast<char>(0x80 + i);
  return std::nullopt;
}

bool IsUtf8(const char* encoding) {
  return ::strcasecmp(encoding, "UTF-8") == 0 || ::strcasecmp(encoding, "UTF8") == 0;
}

// Other encodings go through iconv, which passes the text through buffers of its own.
Status ConvertByIconv(std::string_view text, const char* encoding, PasswordBuffer& converted) {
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
    return MissingCharacter(encoding);
  }
  converted.Assign(output.view());
  return Ok();
}

}  // namespace

const char* LocaleEncoding() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return "UTF-8";
  return codeset;
}

Status ToCodePage850(std::string_view text, const char* encoding, PasswordBuffer& converted) {
  converted.Clear();
  if (!IsUtf8(encoding)) return ConvertByIconv(text, encoding, converted);
  // UTF-8, what Linux desktops and terminals send, by the table: no copy of the password
  // passes through memory that is not this buffer's.
  for (std::size_t at = 0; at < text.size();) {
    const std::optional<char32_t> character = NextCharacter(text, at);
    const std::optional<char> byte = character ? ByteFor(*character) : std::nullopt;
    if (!byte) {
      converted.Clear();
      return MissingCharacter(encoding);
    }
    if (!converted.Append(*byte)) {
      converted.Clear();
      return Failure{0, "the password is too long"};
    }
  }
  return Ok();
}

}  // namespace platform
