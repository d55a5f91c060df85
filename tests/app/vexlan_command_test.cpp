// vexlan as a shell or a desktop starts it: its options, and a start without a display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process.h"
#include "vexlan_version.h"

namespace {

using testing::HasSubstr;
using testing_support::RunProcess;

// Starts the built program as a child process and compares its exit code and its output streams
// with tables of expected values, one for the options and one for starts without a display.
const std::string kVexlan = VEXLAN;

TEST(VexlanCommand, HelpVersionAndUnknownOptions) {
  const struct {
    std::vector<std::string> arguments;
    int exit_code;
    std::string output;
    std::string errors;
  } cases[] = {
      {{"--help"}, 0, "Usage: vexlan [FILE]", ""},
      {{"-h"}, 0, "Usage: vexlan [FILE]", ""},
      {{"--version"}, 0, "vexlan (Vexlan " VEXLAN_VERSION ")", ""},
      {{"--frobnicate"}, 2, "", "vexlan: unknown option '--frobnicate'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    std::vector<std::string> argv = {kVexlan};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto result = RunProcess(argv, {});
    EXPECT_EQ(result.exit_code, c.exit_code);
    // Any text contains the empty string, so an expectation of "" leaves that stream unchecked.
    EXPECT_THAT(result.output, HasSubstr(c.output));
    EXPECT_THAT(result.errors, HasSubstr(c.errors));
  }
}

// No display at all, an empty one and one whose server is not there: one line, status 1, no
// abort.
TEST(VexlanCommand, WithoutADisplaySaysSoInOneLine) {
  // Takes the variables out of the inherited environment; a QT_QPA_PLATFORM left at offscreen
  // would need no display.
  const std::vector<std::string> no_display = {"/usr/bin/env",    "-u", "DISPLAY",        "-u",
                                               "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
  const struct {
    const char* label;
    std::vector<std::string> environment;
  } cases[] = {
      {"unset", {}},
      {"empty", {"DISPLAY="}},
      {"no server", {"DISPLAY=:97"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> argv = no_display;
    // Assignments go between env's options and the program's name: "DISPLAY=" thus sets the
    // variable again, empty, after -u removed it.
    argv.insert(argv.end(), c.environment.begin(), c.environment.end());
    argv.push_back(kVexlan);
    const auto result = RunProcess(argv, {});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 1);
    // Compared whole, so that a further line from Qt would fail the test.
    EXPECT_EQ(result.errors,
              "vexlan: no display to show the window on; vexlan-cli works without one\n");
  }
}

}  // namespace
