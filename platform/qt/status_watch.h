// Who watches the texts that workers put into the dialogs' status lines. The program has no one;
// a test hands one to the window layer as it comes up (WinInitialize), to follow a run's texts
// or to hold its worker at one of them.
#pragma once

#include <string_view>

#include "platform/qt/pm.h"

namespace pm {

class StatusWatch {
 public:
  virtual ~StatusWatch() = default;
  // On the worker's own thread, with each text it hands to a dialog, before the text is queued.
  virtual void HandingOver(std::string_view text) = 0;
  // On the GUI thread, with the dialog and the text, once its status line shows it.
  virtual void Shown(HWND dialog, std::string_view text) = 0;
};

}  // namespace pm
