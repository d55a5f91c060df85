// The status line that the workers write: their texts carried to the GUI thread, in the order
// they came, and shown there by the dialog's procedure.
#include <functional>
#include <string>

#include "platform/qt/dialog.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/pm.h"
#include "platform/qt/test_hooks.h"

namespace pm {
namespace {

std::function<void(HWND, std::string_view)> status_text_observer;
std::function<void(std::string_view)> status_text_sender_hook;

}  // namespace

void Dialog::SetStatusText(std::string_view text) {
  if (status_text_sender_hook) status_text_sender_hook(text);
  RunOnGuiThread([dialog = Handle(), text = std::string(text)] {
    if (auto alive = dialog.lock(); alive && (*alive)->status_ != nullptr) {
      const std::string_view delivered = text;
      (*alive)->Send(WM_STATUSTEXT, MPFROMP(&delivered), 0);
      if (status_text_observer) status_text_observer(*alive, text);
    }
  });
}

platform::Window* StatusWindowOf(HWND dialog) {
  return AsDialog(dialog);
}

void SetStatusTextObserver(std::function<void(HWND dialog, std::string_view text)> observer) {
  status_text_observer = std::move(observer);
}

void SetStatusTextSenderHook(std::function<void(std::string_view text)> hook) {
  status_text_sender_hook = std::move(hook);
}

}  // namespace pm
