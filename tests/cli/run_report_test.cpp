// What vexlan-cli shows of runs on several files at once: messages in the order of the files,
// whatever order the runs end in, and one status line for all of them on a terminal.
#include "cli/run_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"

namespace cli {
namespace {

using filecrypt::RunOutcome;
using filecrypt::RunResult;

RunOutcome Outcome(RunResult result, std::uint64_t bytes) {
  RunOutcome outcome;
  outcome.result = result;
  outcome.text = result == RunResult::kDone ? "finished encoding" : "encoding failed";
  outcome.bytes = bytes;
  return outcome;
}

// Three runs that end in the reverse order of their files, the first one telling a message
// before and after the others end.
std::string ShownByThreeRuns(bool terminal) {
  testing_support::UniqueFile stream(std::tmpfile());
  platform::Console console(stream.get(), "vexlan-cli", terminal);
  const std::vector<std::string> files = {"a", "b", "c"};
  RunReport report(console, files);
  std::vector<platform::Window*> windows;
  for (std::size_t i = 0; i < files.size(); ++i) {
    windows.push_back(report.WindowFor(i));
    windows.back()->SetStatusText("preparing");
  }
  windows[2]->ShowMessage("third, first of all");
  windows[0]->ShowMessage("first, at once");
  windows[1]->ShowMessage("second");
  report.Ended(2, Outcome(RunResult::kDone, 4096));
  report.Ended(1, Outcome(RunResult::kFailed, 0));
  windows[0]->ShowMessage("first, again");
  report.Ended(0, Outcome(RunResult::kDone, 2048));
  report.Finish(/*stopped=*/false);
  EXPECT_FALSE(report.AllDone());
  const testing_support::Bytes shown = testing_support::ContentsOf(stream.get());
  return std::string(shown.begin(), shown.end());
}

TEST(RunReport, MessagesComeInTheOrderOfTheFiles) {
  EXPECT_EQ(ShownByThreeRuns(/*terminal=*/false),
            "vexlan-cli: a: first, at once\n"
            "vexlan-cli: a: first, again\n"
            "vexlan-cli: b: second\n"
            "vexlan-cli: c: third, first of all\n");
}

// On a terminal a message takes the status line's place, and the line comes again below it;
// at the end it counts the files done and their bytes.
TEST(RunReport, OneStatusLineForAllFilesStaysBelowTheMessages) {
  const std::string shown = ShownByThreeRuns(/*terminal=*/true);
  const std::string over = "\r\033[K";  // back to the line's start, and the line erased
  const std::string first_line = over + "0 of 3 files, 0 bytes: a: preparing";
  EXPECT_EQ(shown.substr(0, first_line.size()), first_line);
  for (const std::string message :
       {"first, at once", "first, again", "second", "third, first of all"}) {
    const std::size_t at = shown.find(": " + message + "\n");
    ASSERT_NE(at, std::string::npos) << message;
    const std::size_t line = shown.rfind(over, at);
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(shown.substr(line + over.size(), 12), "vexlan-cli: ") << message;
  }
  EXPECT_TRUE(shown.ends_with("\r\033[K2 of 3 files, 6.0 KiB: encoding failed\n")) << shown;
}

// A file passed by as done already, or left to an earlier name of the same file, needs nothing
// more: the exit status stays 0.
TEST(RunReport, FilesLeftAsTheyWereNeedNothingMore) {
  testing_support::UniqueFile stream(std::tmpfile());
  platform::Console console(stream.get(), "vexlan-cli", false);
  const std::vector<std::string> files = {"a", "b", "c"};
  RunReport report(console, files);
  for (std::size_t i = 0; i < files.size(); ++i) report.WindowFor(i);
  report.Ended(0, Outcome(RunResult::kDone, 10));
  report.Ended(1, Outcome(RunResult::kAlreadyDone, 0));
  EXPECT_FALSE(report.AllDone()) << "c has not ended";
  report.Ended(2, Outcome(RunResult::kSameFile, 0));
  report.Finish(/*stopped=*/false);
  EXPECT_TRUE(report.AllDone());
  EXPECT_EQ(report.DoneAlready(), 1u);
}

// After a stop the files in flight each say that they were put back; one last line says how
// many were not begun at all.
TEST(RunReport, AStopSaysHowManyFilesWereNotBegun) {
  for (const bool stopped : {true, false}) {
    testing_support::UniqueFile stream(std::tmpfile());
    platform::Console console(stream.get(), "vexlan-cli", false);
    const std::vector<std::string> files = {"a", "b", "c", "d", "e"};
    RunReport report(console, files);
    report.WindowFor(0);
    report.WindowFor(1)->ShowMessage("Encoding of b was stopped. The file is unchanged.");
    report.Ended(0, Outcome(RunResult::kDone, 10));
    report.Ended(1, Outcome(RunResult::kCancelled, 0));
    report.Finish(stopped);
    EXPECT_FALSE(report.AllDone());
    const testing_support::Bytes shown = testing_support::ContentsOf(stream.get());
    EXPECT_EQ(std::string(shown.begin(), shown.end()),
              std::string("vexlan-cli: b: Encoding of b was stopped. The file is unchanged.\n") +
                  (stopped ? "vexlan-cli: stopped: 3 of the 5 files were not begun, and are "
                             "unchanged\n"
                           : ""))
        << stopped;
  }
}

TEST(RunReport, BytesAreCountedInTheLargestUnitTheyFill) {
  const struct {
    std::uint64_t bytes;
    const char* shown;
  } cases[] = {{0, "0 bytes"},
               {1023, "1023 bytes"},
               {1024, "1.0 KiB"},
               {1591 + 16000, "17.2 KiB"},
               {std::uint64_t{5} << 20, "5.0 MiB"},
               {(std::uint64_t{3} << 30) / 2, "1.50 GiB"}};
  for (const auto& c : cases) EXPECT_EQ(RunReport::Bytes(c.bytes), c.shown) << c.bytes;
}

}  // namespace
}  // namespace cli
