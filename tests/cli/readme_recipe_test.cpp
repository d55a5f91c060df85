// The README's ways out to GnuPG and age, taken from README.md as printed and run in a terminal
// of their own with the real gpg and age, a person's answers typed at their prompts: the
// container goes only once its new file gave back its bytes, and stays at every mistake.
#include <termios.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "support/process.h"

namespace {

using testing::HasSubstr;
using testing_support::Bytes;
using testing_support::BytesOf;
using testing_support::ChildProcess;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kCli = VEXLAN_CLI;
const std::string kReadme = VEXLAN_README;
constexpr char kPassword[] = "right pass";

// The lines of the README's code block between "<!-- recipe: NAME -->" and the end marker,
// without the block's indent; empty when there is none.
std::string Recipe(const std::string& name) {
  std::ifstream readme(kReadme);
  std::string line, recipe;
  bool inside = false;
  while (std::getline(readme, line)) {
    if (line == "<!-- recipe: " + name + " -->") {
      inside = true;
    } else if (inside && line == "<!-- end of recipe -->") {
      return recipe;
    } else if (inside) {
      recipe += (line.starts_with("    ") ? line.substr(4) : line) + "\n";
    }
  }
  return "";
}

bool Installed(const std::string& program) {
  return RunProcess({"/bin/sh", "-c", "command -v " + program}).exit_code == 0;
}

// An answer typed once the prompt has been shown times times.
struct Answer {
  std::string prompt;
  std::size_t times;
  std::string typed;
};

class ReadmeRecipe : public testing::Test {
 protected:
  ReadmeRecipe() {
    std::filesystem::create_directory(dir / "gnupg");
    std::filesystem::permissions(dir / "gnupg", std::filesystem::perms::owner_all);
    options.working_directory = dir.path();
    options.environment.push_back("PATH=" + std::filesystem::path(kCli).parent_path().string() +
                                  ":/usr/bin:/bin");
    options.environment.push_back("GNUPGHOME=" + dir / "gnupg");
    options.environment.push_back("HOME=" + dir.path().string());
    options.environment.push_back("TERM=dumb");
  }
  ~ReadmeRecipe() override {
    // The agent that gpg started for the test's own home.
    RunProcess({"/usr/bin/gpgconf", "--kill", "gpg-agent"}, {}, options);
  }

  // The container called name (below the directory) of plain under password.
  void Container(const std::string& name, const Bytes& plain, const std::string& password) {
    WriteFile(dir / "pw", BytesOf(password + "\n"));
    WriteFile(dir / name, plain);
    ASSERT_EQ(RunProcess({kCli, "encode", "-p", dir / "pw", dir / name}).exit_code, 0);
    std::filesystem::remove(dir / "pw");
  }

  // Runs the recipe in a terminal, typing each answer at its prompt; everything it showed.
  std::string Run(const std::string& recipe, const std::vector<Answer>& answers) {
    EXPECT_FALSE(recipe.empty()) << "no such recipe in " << kReadme;
    WriteFile(dir / "recipe.sh", BytesOf(recipe));
    ChildProcess shell({"/bin/bash", dir / "recipe.sh"}, options, /*on_terminal=*/true);
    for (const Answer& answer : answers) {
      if (!shell.WaitForOutput(answer.prompt, std::chrono::seconds(30), answer.times) ||
          !EchoOff(shell)) {
        ADD_FAILURE() << "no prompt '" << answer.prompt << "' #" << answer.times;
        return "";  // the shell is killed, not waited for
      }
      shell.Write(answer.typed + "\n");
    }
    const ProcessResult ended = shell.Finish();
    EXPECT_EQ(ended.exit_code, 0) << ended.output;
    std::filesystem::remove(dir / "recipe.sh");
    return ended.output;
  }

  // gpg shows its prompt first and then turns echo off, discarding what was typed (TCSAFLUSH):
  // an answer is typed only once echo is off. False when it did not go off in time.
  static bool EchoOff(const ChildProcess& shell) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((shell.TerminalSettings().c_lflag & ECHO) != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  TempDir dir;
  ProcessOptions options;
};

// One container to gpg and to age, typed as a person types: the right answers move it; a
// mistyped Vexlan password, a mistyped passphrase at the check and a damaged container each
// keep it.
TEST_F(ReadmeRecipe, OneContainerGoesOnlyOnceItsNewFileGivesItsBytesBack) {
  const Bytes plain = RandomBytes(200000, 1);
  const struct {
    const char* tool;
    std::vector<std::string> passphrase_prompts;  // encrypting, then checking
    std::string decrypt;                          // gives the new file's bytes back
  } tools[] = {
      {"gpg",
       {"Enter passphrase: ", "Enter passphrase: "},
       "gpg --batch --pinentry-mode loopback --passphrase 'a new phrase' -qd old.txt.gpg"},
      {"age", {"Enter passphrase (leave empty", "Confirm passphrase: ", "Enter passphrase: "}, ""},
  };
  for (const auto& tool : tools) {
    if (!Installed(tool.tool)) {
      ADD_FAILURE() << tool.tool << " is not installed (scripts/install-deps installs it)";
      continue;
    }
    const std::string recipe = Recipe(tool.tool);
    const std::string new_file = dir / (std::string("old.txt.") + tool.tool);
    const auto answers = [&](const std::string& password, const std::string& at_the_check) {
      std::vector<Answer> typed = {{"Vexlan password: ", 1, password}};
      for (std::size_t i = 0; i < tool.passphrase_prompts.size(); ++i) {
        const std::string& prompt = tool.passphrase_prompts[i];
        const bool last = i + 1 == tool.passphrase_prompts.size();
        typed.push_back({prompt, prompt == tool.passphrase_prompts[0] ? i + 1 : 1,
                         last ? at_the_check : "a new phrase"});
      }
      return typed;
    };
    const struct {
      const char* label;
      bool damaged;
      std::vector<Answer> typed;
      std::string says;
    } cases[] = {
        {"a mistyped Vexlan password",
         false,
         {{"Vexlan password: ", 1, "wrong pass"}},
         "old.txt: DES wrong password"},
        {"a damaged container",
         true,
         {{"Vexlan password: ", 1, kPassword}},
         "old.txt: the container is damaged"},
        {"a mistyped passphrase at the check", false, answers(kPassword, "not the phrase"),
         "standard input ends after 0 bytes"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(tool.tool) + ", " + c.label);
      Container("old.txt", plain, kPassword);
      if (c.damaged) std::filesystem::resize_file(dir / "old.txt", 20 + 1000);
      const Bytes container = ReadFile(dir / "old.txt");
      const std::string shown = Run(recipe, c.typed);
      EXPECT_THAT(shown, HasSubstr(c.says));
      EXPECT_EQ(ReadFile(dir / "old.txt"), container) << "the container is kept";
      std::filesystem::remove(new_file);
    }

    SCOPED_TRACE(std::string(tool.tool) + ", the right answers");
    Container("old.txt", plain, kPassword);
    Run(recipe, answers(kPassword, "a new phrase"));
    EXPECT_FALSE(std::filesystem::exists(dir / "old.txt")) << "the container is removed";
    ASSERT_TRUE(std::filesystem::exists(new_file));
    EXPECT_NE(ReadFile(new_file), plain);
    if (!tool.decrypt.empty()) {
      const ProcessResult back = RunProcess({"/bin/sh", "-c", tool.decrypt}, {}, options);
      EXPECT_TRUE(BytesOf(back.output) == plain) << back.errors;
    } else {
      // age asks on the terminal only.
      const std::string shown =
          Run("age -d old.txt.age > back\n", {{"Enter passphrase: ", 1, "a new phrase"}});
      EXPECT_TRUE(ReadFile(dir / "back") == plain) << shown;
      std::filesystem::remove(dir / "back");
    }
    std::filesystem::remove(new_file);
  }
}

// A tree of containers, to age with a recipient key and to gpg with a passphrase file, the
// password asked for once: each container goes once its new file gave its bytes back; one of
// another password and a damaged one stay, without a new file, and a plain file is left alone.
TEST_F(ReadmeRecipe, ATreeOfContainersGoesContainerByContainer) {
  const struct {
    const char* tool;
    const char* recipe;
    std::string prepare;  // the keys
    std::string decrypt;  // a new file's bytes, from $1
  } tools[] = {
      {"age", "tree to age",
       "age-keygen -o key.txt 2>/dev/null && age-keygen -y key.txt >recipients.txt",
       "age -d -i key.txt \"$1\""},
      {"gpg", "tree to gpg", "echo 'a new phrase' >passphrase.txt",
       "gpg --batch --pinentry-mode loopback --passphrase-file passphrase.txt -qd \"$1\""},
  };
  const std::vector<std::string> moved = {"old-notes/a", "old-notes/sub dir/b"};
  for (const auto& tool : tools) {
    SCOPED_TRACE(tool.tool);
    if (!Installed(tool.tool)) {
      ADD_FAILURE() << tool.tool << " is not installed (scripts/install-deps installs it)";
      continue;
    }
    std::filesystem::remove_all(dir / "old-notes");
    std::filesystem::create_directories(dir / "old-notes/sub dir");
    ASSERT_EQ(RunProcess({"/bin/sh", "-c", tool.prepare}, {}, options).exit_code, 0);
    std::map<std::string, Bytes> plains;
    for (std::size_t i = 0; i < moved.size(); ++i) {
      plains[moved[i]] = RandomBytes(5000 + i, static_cast<std::uint32_t>(i));
      Container(moved[i], plains[moved[i]], kPassword);
    }
    Container("old-notes/another password", BytesOf("kept"), "another password");
    Container("old-notes/damaged", RandomBytes(3000, 7), kPassword);
    std::filesystem::resize_file(dir / "old-notes/damaged", 20 + 800);
    WriteFile(dir / "old-notes/plain", BytesOf("never a container"));
    std::map<std::string, Bytes> before;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "old-notes"))
      if (entry.is_regular_file()) before[entry.path().string()] = ReadFile(entry.path());

    const std::string shown = Run(Recipe(tool.recipe), {{"Vexlan password: ", 1, kPassword}});
    EXPECT_THAT(shown, HasSubstr("kept: old-notes/another password"));
    EXPECT_THAT(shown, HasSubstr("kept: old-notes/damaged"));
    for (const std::string& name : moved) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(std::filesystem::exists(dir / name));
      const ProcessResult back =
          RunProcess({"/bin/sh", "-c", tool.decrypt, "sh", name + "." + tool.tool}, {}, options);
      EXPECT_TRUE(BytesOf(back.output) == plains[name]) << back.errors;
    }
    for (const char* kept : {"another password", "damaged", "plain"}) {
      SCOPED_TRACE(kept);
      const std::string path = dir / (std::string("old-notes/") + kept);
      EXPECT_EQ(ReadFile(path), before.at(path));
      EXPECT_FALSE(std::filesystem::exists(path + "." + tool.tool));
    }
  }
}

}  // namespace
