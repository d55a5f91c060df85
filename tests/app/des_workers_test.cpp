// The window's DES workers: what Start hands them in the window's state, what they take from it
// and what they leave in it.
#include "app/des_workers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/hooked_window.h"
#include "support/recording_desktop.h"

namespace vexlan {
namespace {

using testing::ElementsAre;
using testing_support::Bytes;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::RecordingDesktop;
using testing_support::TempDir;
using testing_support::WriteFile;
using Kind = RecordingDesktop::Kind;

constexpr char kPassword[] = "open sesame";

bool PasswordHandedOver() {
  return std::any_of(std::begin(szDesCode), std::end(szDesCode), [](char c) { return c != 0; });
}

// A back end that notes, when a worker's thread sets itself up, the state Start left for it.
class StartWatchingDesktop final : public platform::Desktop {
 public:
  explicit StartWatchingDesktop(RecordingDesktop& inner) : inner_(inner) {
    platform::SetDesktop(this);
  }
  ~StartWatchingDesktop() override { platform::SetDesktop(&inner_); }
  void ShowMessage(std::string_view text) override { inner_.ShowMessage(text); }
  void ThreadStarted() override {
    password = std::string(szDesCode, strnlen(szDesCode, sizeof szDesCode));
    window = tempHwnd.load();
    running = bThreadRunning.load();
    inner_.ThreadStarted();
  }
  void ThreadEnded() override { inner_.ThreadEnded(); }

  std::string password;
  platform::Window* window = nullptr;
  int running = 0;

 private:
  RecordingDesktop& inner_;
};

class DesWorkers : public testing::Test {
 protected:
  void TearDown() override {
    bCancelRequested.store(false);
    StoreSelection("", 0);
  }

  // Selects path, starts the worker as the window's Start would, and waits for its end.
  RunResult Run(DesDirection direction, const std::string& path,
                std::string_view password = kPassword, platform::Window* window = nullptr) {
    StoreSelection(path, static_cast<std::uint32_t>(std::filesystem::file_size(path)));
    EXPECT_TRUE(StartDesWorker(direction, password, window != nullptr ? window : &desktop));
    WaitForDesWorkers();
    EXPECT_EQ(tempHwnd.load(), nullptr);
    EXPECT_EQ(bThreadRunning.load(), 0);
    return desLastResult.load();
  }

  RecordingDesktop desktop;
  TempDir dir;
};

// The worker finds the password, the window and the flag as Start wrote them; it clears the
// password once it has its copy, and whatever the end of its run, it clears the window and the
// flag, its run between its thread's set-up and tear-down.
TEST_F(DesWorkers, TakeWhatStartLeftAndClearItWhateverTheEnd) {
  const Bytes plain = RandomBytes(20000, 1);
  WriteFile(dir / "f", plain);
  testing_support::HookedWindow window(desktop);
  bool password_at_first_text = true;
  bool cancel = false;
  window.hook = [&](std::string_view text) {
    if (text == "preparing") password_at_first_text = PasswordHandedOver();
    if (cancel && text.ends_with(" % done")) bCancelRequested.store(true);
  };
  const struct {
    const char* label;
    DesDirection direction;
    const char* password;
    bool cancel;
    RunResult result;
    const char* last_text;
  } cases[] = {
      {"done", DesDirection::kEncode, kPassword, false, RunResult::kDone, "finished encoding"},
      {"failed", DesDirection::kDecode, "another one", false, RunResult::kFailed,
       "decoding failed"},
      {"cancelled", DesDirection::kDecode, kPassword, true, RunResult::kCancelled,
       "decoding cancelled"},
      {"done again", DesDirection::kDecode, kPassword, false, RunResult::kDone,
       "finished decoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    cancel = c.cancel;
    password_at_first_text = true;
    desktop.Clear();
    StartWatchingDesktop watching(desktop);
    EXPECT_EQ(Run(c.direction, dir / "f", c.password, &window), c.result);
    bCancelRequested.store(false);
    EXPECT_EQ(watching.password, c.password);
    EXPECT_EQ(watching.window, &window);
    EXPECT_EQ(watching.running, 1);
    EXPECT_FALSE(password_at_first_text) << "the password stayed in szDesCode";
    const auto events = desktop.Events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front().kind, Kind::kThreadStarted);
    EXPECT_EQ(events[1].text, "preparing");
    EXPECT_EQ(events[events.size() - 2].text, c.last_text);
    EXPECT_EQ(events.back().kind, Kind::kThreadEnded);
  }
  EXPECT_EQ(ReadFile(dir / "f"), plain);
}

TEST_F(DesWorkers, NewSelectionDuringARunChangesNothingOfIt) {
  const Bytes first = RandomBytes(8000, 8);
  const Bytes second = RandomBytes(300, 9);
  WriteFile(dir / "first", first);
  WriteFile(dir / "second", second);
  testing_support::HookedWindow window(desktop);
  bool second_start_refused = false;
  window.hook = [&](std::string_view) {
    StoreSelection(dir / "second", 300);
    // One worker at a time: a Start while this one runs starts nothing.
    second_start_refused = !StartDesWorker(DesDirection::kEncode, "other password", &desktop);
  };
  EXPECT_EQ(Run(DesDirection::kEncode, dir / "first", kPassword, &window), RunResult::kDone);
  EXPECT_TRUE(second_start_refused);
  EXPECT_EQ(ReadFile(dir / "second"), second);
  const Bytes container = ReadFile(dir / "first");
  EXPECT_EQ(
      filecrypt::ParseDesHeader(std::span<const std::uint8_t, 20>(container.data(), 20)).length,
      8000u);

  window.hook = [&](std::string_view) { StoreSelection(dir / "second", 300); };
  EXPECT_EQ(Run(DesDirection::kDecode, dir / "first", kPassword, &window), RunResult::kDone);
  EXPECT_EQ(ReadFile(dir / "first"), first);
  EXPECT_EQ(ReadFile(dir / "second"), second);
}

}  // namespace
}  // namespace vexlan
