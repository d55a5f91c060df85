// The window's state that its workers of every kind share.
#pragma once

#include <atomic>

#include "platform/desktop.h"

namespace vexlan {

// The window whose status line the running worker writes; the worker clears it at its end.
// At most one worker of any kind may run at a time, since each one clears it.
extern std::atomic<platform::Window*> tempHwnd;

}  // namespace vexlan
