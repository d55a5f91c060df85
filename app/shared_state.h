// The window's state that its workers of every kind share.
#pragma once

#include <atomic>

#include "platform/run_services.h"
#include "platform/window.h"

namespace vexlan {

// The window whose status line the running worker writes; the worker clears it at its end.
// At most one worker of any kind may run at a time, since each one clears it.
extern std::atomic<platform::Window*> tempHwnd;

// What every run that a worker starts is handed beside its request: the window's one set of
// production services, which its runs share, unless a test points it at doubles of its own.
extern std::atomic<const platform::RunServices*> pRunServices;

}  // namespace vexlan
