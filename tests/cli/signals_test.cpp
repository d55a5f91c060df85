// What a stop signal does to the terminal when it ends the program.
#include "cli/signals.h"

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

namespace cli {
namespace {

// Gives the settings from a copy of its own, which is gone once it returns.
[[gnu::noinline]] void GiveSettingsFromACopy(const termios& settings) {
  termios copy = settings;
  SetTerminalToRestore(STDIN_FILENO, copy);
}

// Writes over the stack where that copy was.
[[gnu::noinline]] void WriteOverTheStack() {
  volatile char bytes[16384];
  for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = 0;
}

// The settings that a stop signal restores are those given, kept as long as the signal
// handling is: the copy they came from may be long gone when the signal comes.
TEST(StopSignals, RestoreTheTerminalAsItWasGiven) {
  int terminal = -1;
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    termios original{};
    if (::tcgetattr(STDIN_FILENO, &original) != 0 || (original.c_lflag & ECHO) == 0) _exit(1);
    GiveSettingsFromACopy(original);
    WriteOverTheStack();
    termios silent = original;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    EndBySignal(SIGTERM);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  termios after{};
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  EXPECT_NE(after.c_lflag & ECHO, 0u) << "echo is on again";
  ::close(terminal);
}

}  // namespace
}  // namespace cli
