// Time: the dialogs' timers, which send WM_TIMER to their procedures, and the clock that
// measures how long a run took.
#include <QTimerEvent>
#include <chrono>

#include "platform/qt/dialog.h"
#include "platform/qt/handed_in.h"
#include "platform/qt/pm.h"

namespace pm {

void Dialog::StartTimer(USHORT id, int interval_ms) {
  StopTimer(id);
  timers_[startTimer(interval_ms)] = id;
}

void Dialog::StopTimer(USHORT id) {
  for (auto timer = timers_.begin(); timer != timers_.end(); ++timer) {
    if (timer->second != id) continue;
    killTimer(timer->first);
    timers_.erase(timer);
    return;
  }
}

void Dialog::timerEvent(QTimerEvent* event) {
  if (const auto found = timers_.find(event->timerId()); found != timers_.end())
    Send(WM_TIMER, MPFROMSHORT(found->second), 0);
}

std::chrono::steady_clock::time_point WinGetCurrentTime() {
  return HandedWindowSystem().Now();
}

bool WinStartTimer(HWND window, USHORT id, ULONG interval_ms) {
  Dialog* dialog = AsDialog(window);
  if (dialog == nullptr) return false;
  dialog->StartTimer(id, static_cast<int>(interval_ms));
  return true;
}

bool WinStopTimer(HWND window, USHORT id) {
  Dialog* dialog = AsDialog(window);
  if (dialog == nullptr) return false;
  dialog->StopTimer(id);
  return true;
}

}  // namespace pm
