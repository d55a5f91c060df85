// The Qt back end brought up and down: the application and its window system (the anchor
// block), the message loop, and the workers' services, which it installs while it lives.
#pragma once

#include <memory>

class QApplication;

namespace pm {

// The application and its window system: there is one while it lives.
class AnchorBlock {
 public:
  explicit AnchorBlock(std::unique_ptr<QApplication> application);
  ~AnchorBlock();
  AnchorBlock(const AnchorBlock&) = delete;
  AnchorBlock& operator=(const AnchorBlock&) = delete;

 private:
  std::unique_ptr<QApplication> application_;
};

// Brings up the window system; null when there is no display to show windows on.
std::unique_ptr<AnchorBlock> WinInitialize(int& argc, char** argv);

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
