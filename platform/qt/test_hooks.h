// For tests: what they set in the window layer in place of the window system's own.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/qt/pm.h"

namespace pm {

// For tests: called on the GUI thread with the dialog and each text that a worker puts into
// its status line, once the line shows it. Null turns it off.
void SetStatusTextObserver(std::function<void(HWND dialog, std::string_view text)> observer);

// For tests: called on the worker's own thread with each status text it hands to a dialog,
// before the text is queued, so that a test can hold a run at a moment of its choosing. Set
// it only while no worker runs. Null turns it off.
void SetStatusTextSenderHook(std::function<void(std::string_view text)> hook);

// For tests: the clock that WinGetCurrentTime reads in place of the steady clock. Null restores
// the steady clock.
void SetClock(std::function<std::chrono::steady_clock::time_point()> clock);

// For tests: the position that WinQueryTaskSizePos suggests, in place of the default.
void SetSuggestedPosition(LONG x, LONG y);

// For tests: the name WinQueryPlatformName gives, and by which the layer places windows, in
// place of the window system's; empty restores it.
void SetPlatformNameForTests(std::string name);

}  // namespace pm
