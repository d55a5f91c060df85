// Messages: what Qt reports of a dialog turned into messages for its procedure, messages sent
// to a dialog or a control, and the default handling of those a procedure leaves alone.
#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>

#include "platform/qt/dialog.h"
#include "platform/qt/menus_icons.h"
#include "platform/qt/pm.h"

namespace pm {

void Dialog::closeEvent(QCloseEvent* event) {
  event->ignore();  // the procedure decides what a close does
  Send(WM_CLOSE, 0, 0);
}

void Dialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    Command(DID_CANCEL, CMDSRC_OTHER);
    return;
  }
  QWidget::keyPressEvent(event);
}

MRESULT WinDefDlgProc(HWND window, ULONG message, MPARAM mp1, MPARAM) {
  Dialog* dialog = AsDialog(window);
  if (dialog == nullptr) return 0;
  switch (message) {
    case WM_COMMAND:
      WinDismissDlg(dialog, SHORT1FROMMP(mp1));
      return 0;
    case WM_CLOSE:
      dialog->Command(DID_CANCEL, CMDSRC_OTHER);
      return 0;
    case WM_SETICON:
      dialog->setWindowIcon(PointerIcon(mp1));
      return 0;
    case WM_STATUSTEXT:
      if (const auto* text = PVOIDFROMMP<const std::string_view>(mp1);
          text != nullptr && dialog->status_line() != nullptr)
        WinSetWindowText(dialog->status_line(), *text);
      return 0;
    case DM_DRAGOVER:
      return MRFROM2SHORT(DOR_NEVERDROP, 0);
    default:
      return 0;
  }
}

MRESULT WinSendMsg(HWND window, ULONG message, MPARAM mp1, MPARAM mp2) {
  if (Dialog* dialog = AsDialog(window)) return dialog->Send(message, mp1, mp2);
  auto* button = qobject_cast<QAbstractButton*>(window);
  if (button == nullptr) return 0;
  switch (message) {
    case BM_QUERYCHECK:
      return button->isChecked() ? 1 : 0;
    case BM_SETCHECK: {
      // Sets this button alone; the other buttons of its group are not touched.
      const bool exclusive = button->autoExclusive();
      button->setAutoExclusive(false);
      button->setChecked(SHORT1FROMMP(mp1) != 0);
      button->setAutoExclusive(exclusive);
      return 0;
    }
    default:
      return 0;
  }
}

MRESULT WinSendDlgItemMsg(HWND dialog, ULONG id, ULONG message, MPARAM mp1, MPARAM mp2) {
  return WinSendMsg(WinWindowFromID(dialog, id), message, mp1, mp2);
}

}  // namespace pm
