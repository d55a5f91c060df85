// Reading secrets from files, and the password's conversion into code page 850.
#include "cli/secret_input.h"

#include <locale.h>

#include <gtest/gtest.h>

#include "support/files.h"

namespace cli {
namespace {

using testing_support::TempDir;

TEST(SecretInput, FirstLineWithoutItsLineEnding) {
  TempDir dir;
  const struct {
    const char* label;
    std::string contents;
    std::string line;
  } cases[] = {
      {"unix line", "secret one\nsecond line\n", "secret one"},
      {"dos line", "secret two\r\nmore", "secret two"},
      {"no line ending", "last line", "last line"},
      {"empty file", "", ""},
      {"blank first line", "\nsecond", ""},
      {"keeps blanks", "  spaced out  \n", "  spaced out  "},
  };
  for (const auto& c : cases) {
    testing_support::WriteFile(dir / "secret", testing_support::BytesOf(c.contents));
    Secret secret;
    ASSERT_TRUE(ReadSecretFile(dir / "secret", secret).ok()) << c.label;
    EXPECT_EQ(secret.view(), c.line) << c.label;
  }
  Secret secret;
  testing_support::WriteFile(dir / "long", testing_support::Bytes(300, 'a'));
  EXPECT_FALSE(ReadSecretFile(dir / "long", secret).ok());
  EXPECT_FALSE(ReadSecretFile(dir / "missing", secret).ok());
}

TEST(SecretInput, ConversionIntoCodePage850) {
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
    Secret converted;
    const platform::Status status = ToCodePage850(c.utf8, converted);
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
}  // namespace cli
