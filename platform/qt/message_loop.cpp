// The window system's life: the application brought up (its anchor block) and torn down, and
// the message loop with the messages posted to it.
#include <QApplication>
#include <QEventLoop>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/qt/back_end.h"
#include "platform/qt/dialog.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/handed_in.h"
#include "platform/qt/menus_icons.h"
#include "platform/qt/pm.h"

namespace pm {
namespace {

// The one that lives, for the rooms of the layer to ask what it was handed.
AnchorBlock* anchor_block = nullptr;

}  // namespace

AnchorBlock::AnchorBlock(std::unique_ptr<QApplication> application, WindowSystem& system,
                         StatusWatch* watch)
    : application_(std::move(application)), system_(system), watch_(watch) {
  anchor_block = this;
  StartGuiDelivery();
}

AnchorBlock::~AnchorBlock() {
  StopGuiDelivery();
  Dialogs().clear();
  ForgetPointers();
  application_.reset();
  anchor_block = nullptr;
}

WindowSystem& HandedWindowSystem() {
  return anchor_block->system();
}

StatusWatch* HandedStatusWatch() {
  return anchor_block->watch();
}

namespace {
// What Qt says while it looks for a display: kept back, and shown only when one was found.
struct StartupMessage {
  QtMsgType type;
  const char* file;  // the context's strings are Qt's static ones
  int line;
  const char* function;
  const char* category;
  QString text;
};
std::vector<StartupMessage> startup_messages;
QtMessageHandler handler_before_startup = nullptr;

// Qt ends the process when no display can be reached (none set, an empty DISPLAY, a server
// that is gone); the caller reports that instead, as a failure to initialise.
void OnStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    std::fputs("vexlan: no display to show the window on; vexlan-cli works without one\n", stderr);
    std::_Exit(1);
  }
  startup_messages.push_back(
      {type, context.file, context.line, context.function, context.category, text});
}
}  // namespace

std::unique_ptr<AnchorBlock> WinInitialize(int& argc, char** argv, WindowSystem& system,
                                           StatusWatch* watch) {
  if (::getenv("QT_QPA_PLATFORM") == nullptr && ::getenv("DISPLAY") == nullptr &&
      ::getenv("WAYLAND_DISPLAY") == nullptr)
    return nullptr;
  handler_before_startup = qInstallMessageHandler(OnStartupMessage);
  auto application = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(handler_before_startup);
  for (const StartupMessage& message : std::exchange(startup_messages, {})) {
    const QMessageLogContext context(message.file, message.line, message.function,
                                     message.category);
    qt_message_output(message.type, context, message.text);
  }
  application->setQuitOnLastWindowClosed(false);
  return std::make_unique<AnchorBlock>(std::move(application), system, watch);
}

namespace {
// The loop that WinRunMessageLoop runs; a WM_QUIT posted while none runs ends the next one at
// once, as a quit message waiting in a queue would.
QEventLoop* message_loop = nullptr;
bool quit_pending = false;
}  // namespace

void WinRunMessageLoop() {
  if (std::exchange(quit_pending, false)) return;
  QEventLoop loop;
  message_loop = &loop;
  loop.exec();
  message_loop = nullptr;
}

bool WinPostMsg(HWND window, ULONG message, MPARAM mp1, MPARAM mp2) {
  if (message == WM_QUIT) {
    // Only the message loop ends: QCoreApplication::quit would ask every window to close.
    RunOnGuiThread([] {
      if (message_loop != nullptr)
        message_loop->exit(0);
      else
        quit_pending = true;
    });
    return true;
  }
  Dialog* dialog = AsDialog(window);
  if (dialog == nullptr) return false;
  RunOnGuiThread([dialog = dialog->Handle(), message, mp1, mp2] {
    if (auto alive = dialog.lock()) (*alive)->Send(message, mp1, mp2);
  });
  return true;
}

}  // namespace pm
