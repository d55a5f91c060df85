// The password's conversion into code page 850, shared by the window and vexlan-cli.
#include "platform/codepage850.h"

#include <iconv.h>
#include <locale.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform {
namespace {

TEST(CodePage850, ConvertsWhatItHasAndRefusesTheRest) {
  ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
  const struct {
    const char* utf8;
    const char* cp850;  // null: refused
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"Gr\u00fc\u00dfe",
       "Gr\x81\xE1"
       "e"},
      {"\u00c9t\u00e9 \u00a7 \u00bd", "\x90t\x82 \xF5 \xAB"},
      {"\u2592box\u2500",
       "\xB1"
       "box"
       "\xC4"},
      {"euro \u20ac", nullptr},
      {"\xff broken", nullptr},
  };
  for (const auto& c : cases) {
    PasswordBuffer converted;
    const Status status = ToCodePage850(c.utf8, LocaleEncoding(), converted);
    if (c.cp850 == nullptr) {
      EXPECT_FALSE(status.ok()) << c.utf8;
      EXPECT_EQ(converted.size(), 0u);
    } else {
      ASSERT_TRUE(status.ok()) << c.utf8;
      EXPECT_EQ(converted.view(), c.cp850) << c.utf8;
    }
  }
  setlocale(LC_ALL, "C");
}

// glibc's iconv as the oracle: the byte it gives for the UTF-8 form of a character, or none.
std::optional<std::string> IconvCodePage850(const std::string& utf8) {
  iconv_t conversion = ::iconv_open("CP850", "UTF-8");
  if (conversion == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  char buffer[16];
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* out = buffer;
  std::size_t out_left = sizeof buffer;
  const std::size_t result = ::iconv(conversion, &in, &in_left, &out, &out_left);
  ::iconv_close(conversion);
  if (result == static_cast<std::size_t>(-1)) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(out - buffer));
}

std::string Utf8Of(char32_t c) {
  std::string bytes;
  if (c < 0x80) {
    bytes += static_cast<char>(c);
  } else if (c < 0x800) {
    bytes += static_cast<char>(0xC0 | (c >> 6));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    bytes += static_cast<char>(0xE0 | (c >> 12));
    bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (c >> 18));
    bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  }
  return bytes;
}

// Every character of the Basic Multilingual Plane and a few beyond it converts as iconv
// converts it, or is refused where iconv refuses it.
TEST(CodePage850, AgreesWithIconvOnEveryCharacter) {
  int disagreements = 0;
  for (char32_t c = 1; c < 0x10000 + 16 && disagreements < 10; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string utf8 = Utf8Of(c);
    PasswordBuffer converted;
    const bool ok = ToCodePage850(utf8, "UTF-8", converted).ok();
    const std::optional<std::string> expected = IconvCodePage850(utf8);
    if (ok != expected.has_value() || (ok && converted.view() != *expected)) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
      ++disagreements;
    }
  }
}

TEST(CodePage850, RefusesBytesThatAreNotUtf8) {
  const char* const cases[] = {
      "\x80",              // a continuation byte alone
      "a\xC3",             // a cut sequence
      "\xC0\xAF",          // an overlong slash
      "\xE0\x80\xAF",      // another
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xC3\x28",          // a lead byte without its continuation
  };
  for (const char* bytes : cases) {
    PasswordBuffer converted;
    converted.Assign("left over");
    EXPECT_FALSE(ToCodePage850(bytes, "UTF-8", converted).ok()) << testing::PrintToString(bytes);
    EXPECT_EQ(converted.size(), 0u);
  }
}

TEST(CodePage850, RefusesMoreThanTheBufferHolds) {
  PasswordBuffer converted;
  EXPECT_TRUE(ToCodePage850(std::string(255, 'a'), "UTF-8", converted).ok());
  EXPECT_EQ(converted.size(), 255u);
  const Status status = ToCodePage850(std::string(256, 'a'), "UTF-8", converted);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(Describe(status.failure()), "the password is too long");
  EXPECT_EQ(converted.size(), 0u);
}

// A locale of another encoding still converts, through iconv.
TEST(CodePage850, ConvertsFromOtherEncodings) {
  PasswordBuffer converted;
  ASSERT_TRUE(ToCodePage850("Gr\xFC\xDF"
                            "e",
                            "ISO-8859-1", converted)
                  .ok());
  EXPECT_EQ(converted.view(),
            "Gr\x81\xE1"
            "e");
}

}  // namespace
}  // namespace platform
