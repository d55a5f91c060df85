// What the window layer takes from the system around it: the time, the window system's name,
// and where the desktop puts a new program's window. The layer is handed one as it comes up
// (WinInitialize) and asks it, never Qt, for these. QtWindowSystem is the program's; the tests
// hand in a double of their own.
#pragma once

#include <chrono>
#include <string>

#include "platform/qt/pm.h"

namespace pm {

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // The time now on a clock that only goes forward: WinGetCurrentTime.
  virtual std::chrono::steady_clock::time_point Now() = 0;
  // The name of the window system in use ("xcb", "wayland", ...): WinQueryPlatformName, and by
  // it whether the layer places windows itself.
  virtual std::string PlatformName() = 0;
  // Where the desktop would put the lower-left corner of a new program's window:
  // WinQueryTaskSizePos. Only x and y count.
  virtual SWP SuggestedPosition() = 0;
};

// The system as Qt sees it: the steady clock, Qt's platform name, and, since Linux desktops
// suggest no position, one of the layer's own on the primary screen. Once the application exists.
class QtWindowSystem final : public WindowSystem {
 public:
  std::chrono::steady_clock::time_point Now() override;
  std::string PlatformName() override;
  SWP SuggestedPosition() override;
};

}  // namespace pm
