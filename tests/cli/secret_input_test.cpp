// Reading secrets from files.
#include "cli/secret_input.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace cli {
namespace {

using testing_support::TempDir;

// The cases share one file, rewritten each time, and a fresh Secret. Reading stops at the first
// "\n" and drops a "\r" just before it, so "secret two\r\nmore" gives "secret two". An empty first
// line is a successful read of an empty secret.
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
  // Reading fails for 300 bytes with no line ending, and for a file that does not exist.
  Secret secret;
  testing_support::WriteFile(dir / "long", testing_support::Bytes(300, 'a'));
  EXPECT_FALSE(ReadSecretFile(dir / "long", secret).ok());
  EXPECT_FALSE(ReadSecretFile(dir / "missing", secret).ok());
}

}  // namespace
}  // namespace cli
