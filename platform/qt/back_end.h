// The Qt back end brought up and down: the application and its window system (the anchor
// block), the message loop, and the workers' services, which it installs while it lives.
#pragma once

#include <memory>

#include "platform/qt/status_watch.h"
#include "platform/qt/window_system.h"

class QApplication;

namespace pm {

// The application and its window system: there is one while it lives. The window layer asks
// system for the time, the platform's name and the suggested position, and tells watch (when
// there is one) of the status lines' texts; both must outlive it.
class AnchorBlock {
 public:
  AnchorBlock(std::unique_ptr<QApplication> application, WindowSystem& system, StatusWatch* watch);
  ~AnchorBlock();
  AnchorBlock(const AnchorBlock&) = delete;
  AnchorBlock& operator=(const AnchorBlock&) = delete;

  WindowSystem& system() const { return system_; }
  StatusWatch* watch() const { return watch_; }

 private:
  std::unique_ptr<QApplication> application_;
  WindowSystem& system_;
  StatusWatch* watch_;
};

// Brings up the window system over system, with watch on the status lines (none in the
// program); null when there is no display to show windows on.
std::unique_ptr<AnchorBlock> WinInitialize(int& argc, char** argv, WindowSystem& system,
                                           StatusWatch* watch = nullptr);

// Runs the message loop until WM_QUIT is posted.
void WinRunMessageLoop();

// Installs the Qt back end of the workers' services: the status line by queued calls, and
// message boxes that block the worker that asked until they are dismissed; the GUI thread
// never waits for a worker. Releases every worker still waiting for a box when it goes.
class DesktopScope {
 public:
  DesktopScope();
  ~DesktopScope();
  DesktopScope(const DesktopScope&) = delete;
  DesktopScope& operator=(const DesktopScope&) = delete;
};

// From now on messages go to standard error instead of boxes, and open boxes are closed: the
// program is ending. Callable from any thread.
void EndMessageBoxes();

}  // namespace pm
