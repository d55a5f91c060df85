// What the anchor block was handed as the window system came up, for the rooms of the window
// layer to reach. Only while it lives: before WinInitialize or after its end there is none.
#pragma once

#include "platform/qt/status_watch.h"
#include "platform/qt/window_system.h"

namespace pm {

WindowSystem& HandedWindowSystem();
// Null when no one watches.
StatusWatch* HandedStatusWatch();

}  // namespace pm
