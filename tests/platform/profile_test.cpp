// The user profile: where the value lives, that a read finds only a whole value, and that a
// write replaces the value whole or not at all.
#include "platform/profile.h"

#include <stdlib.h>

#include <array>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "support/files.h"

namespace platform {
namespace {

using testing_support::Bytes;
using testing_support::TempDir;

// Sets an environment variable for the scope, or unsets it for a null value.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::optional<Bytes> Read16() {
  std::array<std::uint8_t, 16> value{};
  if (!PrfQueryProfileData("Vexlan", "settings", value)) return std::nullopt;
  return Bytes(value.begin(), value.end());
}

TEST(Profile, LivesUnderTheConfigurationDirectory) {
  TempDir home;
  const std::string config = home / "config";
  ScopedVariable home_variable("HOME", home.path().c_str());
  const struct {
    const char* label;
    const char* xdg_config_home;
    std::string expected;
  } cases[] = {
      {"XDG_CONFIG_HOME set", config.c_str(), config + "/Vexlan/settings"},
      {"XDG_CONFIG_HOME unset", nullptr, home / ".config/Vexlan/settings"},
      {"XDG_CONFIG_HOME empty", "", home / ".config/Vexlan/settings"},
      {"XDG_CONFIG_HOME relative", "relative/dir", home / ".config/Vexlan/settings"},
  };
  for (const auto& c : cases) {
    ScopedVariable xdg("XDG_CONFIG_HOME", c.xdg_config_home);
    EXPECT_EQ(ProfilePath("Vexlan", "settings"), c.expected) << c.label;
    const Bytes value = testing_support::RandomBytes(16, 7);
    ASSERT_TRUE(PrfWriteProfileData("Vexlan", "settings", value).ok()) << c.label;
    EXPECT_EQ(testing_support::ReadFile(c.expected), value) << c.label;
    EXPECT_EQ(Read16(), value) << c.label;
  }
}

TEST(Profile, FindsOnlyAValueOfTheSizeAsked) {
  TempDir config;
  ScopedVariable xdg("XDG_CONFIG_HOME", config.path().c_str());
  EXPECT_EQ(Read16(), std::nullopt) << "nothing stored yet";
  std::filesystem::create_directories(config / "Vexlan");
  for (std::size_t size : {0u, 15u, 17u}) {
    testing_support::WriteFile(config / "Vexlan/settings", Bytes(size, 0x41));
    EXPECT_EQ(Read16(), std::nullopt) << size << " bytes";
  }
  testing_support::WriteFile(config / "Vexlan/settings", Bytes(16, 0x41));
  EXPECT_EQ(Read16(), Bytes(16, 0x41));
}

TEST(Profile, WriteReplacesTheValueWholeAndLeavesNothingElse) {
  TempDir config;
  ScopedVariable xdg("XDG_CONFIG_HOME", config.path().c_str());
  const Bytes first = testing_support::RandomBytes(16, 1);
  const Bytes second = testing_support::RandomBytes(16, 2);
  ASSERT_TRUE(PrfWriteProfileData("Vexlan", "settings", first).ok());
  // An old value that a reader holds open stays whole: the new one is a file of its own.
  testing_support::UniqueFile reader(std::fopen((config / "Vexlan/settings").c_str(), "rb"));
  ASSERT_TRUE(PrfWriteProfileData("Vexlan", "settings", second).ok());
  EXPECT_EQ(Read16(), second);
  EXPECT_EQ(testing_support::ContentsOf(reader.get()), first);
  EXPECT_EQ(testing_support::DirectoryNames(config / "Vexlan"),
            std::vector<std::string>{"settings"});

  // A value that cannot take the new one's place: the write fails and cleans up after itself.
  std::filesystem::remove(config / "Vexlan/settings");
  std::filesystem::create_directories(config / "Vexlan/settings/inside");
  EXPECT_FALSE(PrfWriteProfileData("Vexlan", "settings", first).ok());
  EXPECT_EQ(testing_support::DirectoryNames(config / "Vexlan"),
            std::vector<std::string>{"settings"});
  EXPECT_EQ(Read16(), std::nullopt);
}

}  // namespace
}  // namespace platform
