// The window's IDEA entries: thread bodies that run the engine within their thread's set-up and
// clear the window's state at their end.
#include "app/idea_entries.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/shared_state.h"
#include "support/files.h"
#include "support/recording_desktop.h"
#include "support/test_services.h"

namespace vexlan {
namespace {

using testing_support::Bytes;
using testing_support::ReadFile;
using testing_support::RecordingDesktop;
using testing_support::TempDir;
using testing_support::WriteFile;
using Kind = RecordingDesktop::Kind;

TEST(IdeaEntries, RunOnAThreadOfTheirOwnAndClearTheWindowAndTheirFlagAtTheEnd) {
  TempDir dir;
  const std::string tx1 = dir / "jokes.tx1", tx2 = dir / "jokes.tx2", tx3 = dir / "jokes.tx3";
  const Bytes jokes = testing_support::BytesOf("A cipher walks into a bar.\n");
  WriteFile(tx1, jokes);
  const struct {
    const char* label;
    std::function<void()> entry;
    const char* first_text;
  } cases[] = {
      {"encode", [&] { IDEA_ENC_Function("Vexlan-test-key", tx1, tx2); }, "encoding"},
      {"decode", [&] { IDEA_DEC_Function("Vexlan-test-key", tx2, tx3); }, "decoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingDesktop desktop;
    tempHwnd.store(&desktop);
    bThreadIdeaRunning.store(1);
    auto thread = testing_support::DefaultServices().scheduler.Start(32768, c.entry);
    ASSERT_TRUE(thread.ok()) << platform::Describe(thread.failure());
    thread->Join();
    EXPECT_EQ(tempHwnd.load(), nullptr);
    EXPECT_EQ(bThreadIdeaRunning.load(), 0);
    const std::vector<RecordingDesktop::Event> events = desktop.Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, Kind::kThreadStarted);
    EXPECT_EQ(events[1].text, c.first_text);
    EXPECT_EQ(events[2].text, "finished");
    EXPECT_EQ(events[3].kind, Kind::kThreadEnded);
  }
  EXPECT_EQ(ReadFile(tx3), jokes);
  EXPECT_EQ(ReadFile(tx2).size(), 40u);
}

}  // namespace
}  // namespace vexlan
