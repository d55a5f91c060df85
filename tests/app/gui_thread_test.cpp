// Workers reach the GUI thread only through the window layer's queue: a worker's message box
// while the program ends, and what becomes of its text.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/desktop.h"
#include "platform/qt/back_end.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/message_box.h"
#include "platform/qt/pm.h"

namespace {

using namespace pm;

MessageBox* OpenBox() {
  return dynamic_cast<MessageBox*>(QApplication::activeModalWidget());
}

// Runs on a worker thread what a worker does: a message box, for which it waits.
std::string TextOnStandardErrorOfWorkerMessage(const std::function<void(MessageBox*)>& on_open) {
  QTimer poll;
  bool handled = false;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (MessageBox* box = OpenBox(); box != nullptr && !handled) {
      handled = true;
      on_open(box);
    }
  });
  poll.start(5);
  // Should the box stay open, it is closed so that the test ends and fails.
  QTimer guard;
  guard.setSingleShot(true);
  bool timed_out = false;
  QObject::connect(&guard, &QTimer::timeout, [&] {
    timed_out = true;
    if (MessageBox* box = OpenBox()) box->button(MBID_OK)->click();
  });
  guard.start(20000);

  testing::internal::CaptureStderr();
  bool worker_done = false;
  std::thread worker([&] {
    platform::Msg("%s of %s", "a worker's message", "notes.txt");
    RunOnGuiThread([&] { worker_done = true; });
  });
  while (!worker_done) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  worker.join();
  EXPECT_FALSE(timed_out) << "the box stayed open";
  EXPECT_TRUE(handled) << "no box was shown";
  return testing::internal::GetCapturedStderr();
}

TEST(GuiThreadTest, AWorkersBoxThatTheUserDismissesIsNotRepeatedOnStandardError) {
  DesktopScope desktop;
  const std::string said =
      TextOnStandardErrorOfWorkerMessage([](MessageBox* box) { box->button(MBID_OK)->click(); });
  EXPECT_EQ(said.find("vexlan: "), std::string::npos) << said;
}

TEST(GuiThreadTest, AWorkersBoxOpenWhenTheProgramEndsIsClosedAndItsTextGoesToStandardError) {
  DesktopScope desktop;
  std::thread ender;
  // From another thread, as the stop-signal watcher does, while the box's own loop runs.
  const std::string said = TextOnStandardErrorOfWorkerMessage(
      [&](MessageBox*) { ender = std::thread([] { EndMessageBoxes(); }); });
  ender.join();
  // Qt's own remarks may come before it.
  EXPECT_NE(said.find("vexlan: a worker's message of notes.txt\n"), std::string::npos) << said;
  EXPECT_EQ(OpenBox(), nullptr);
}

}  // namespace
