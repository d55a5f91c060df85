// The password's conversion into code page 850, shared by the window and vexlan-cli.
#include "platform/codepage850.h"

#include <locale.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace platform
