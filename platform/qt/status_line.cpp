// The status line that the workers write: their texts carried to the GUI thread, in the order
// they came, and shown there by the dialog's procedure.
#include <string>

#include "platform/qt/dialog.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/handed_in.h"
#include "platform/qt/pm.h"

namespace pm {

void Dialog::SetStatusText(std::string_view text) {
  StatusWatch* watch = HandedStatusWatch();
  if (watch != nullptr) watch->HandingOver(text);
  RunOnGuiThread([dialog = Handle(), watch, text = std::string(text)] {
    if (auto alive = dialog.lock(); alive && (*alive)->status_ != nullptr) {
      const std::string_view delivered = text;
      (*alive)->Send(WM_STATUSTEXT, MPFROMP(&delivered), 0);
      if (watch != nullptr) watch->Shown(*alive, text);
    }
  });
}

platform::Window* StatusWindowOf(HWND dialog) {
  return AsDialog(dialog);
}

}  // namespace pm
