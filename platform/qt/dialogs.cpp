// The calls on a dialog and its controls: ending and destroying dialogs, controls by id,
// enabling, showing, the keyboard focus, window texts and the dialog's window words.
#include <string.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <array>

#include "platform/qt/dialog.h"
#include "platform/qt/pm.h"

namespace pm {
namespace {

// One character in UTF-8; the number of bytes.
std::size_t EncodeUtf8(char32_t c, std::array<char, 4>& bytes) {
  const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (c < 0x80) {
    bytes[0] = byte(c);
    return 1;
  }
  if (c < 0x800) {
    bytes = {byte(0xC0 | (c >> 6)), byte(0x80 | (c & 0x3F))};
    return 2;
  }
  if (c < 0x10000) {
    bytes = {byte(0xE0 | (c >> 12)), byte(0x80 | ((c >> 6) & 0x3F)), byte(0x80 | (c & 0x3F))};
    return 3;
  }
  bytes = {byte(0xF0 | (c >> 18)), byte(0x80 | ((c >> 12) & 0x3F)), byte(0x80 | ((c >> 6) & 0x3F)),
           byte(0x80 | (c & 0x3F))};
  return 4;
}

}  // namespace

Dialog* AsDialog(HWND window) {
  return dynamic_cast<Dialog*>(window);
}

std::vector<std::unique_ptr<Dialog>>& Dialogs() {
  static std::vector<std::unique_ptr<Dialog>> dialogs;
  return dialogs;
}

void WinDismissDlg(HWND dialog, ULONG) {
  if (dialog == nullptr) return;
  dialog->hide();
  QTimer::singleShot(0, [dialog] { WinDestroyWindow(dialog); });
}

void WinDestroyWindow(HWND dialog) {
  auto& dialogs = Dialogs();
  std::erase_if(dialogs, [dialog](const auto& owned) { return owned.get() == dialog; });
}

HWND WinWindowFromID(HWND window, ULONG id) {
  Dialog* dialog = AsDialog(window);
  if (dialog == nullptr) return nullptr;
  if (id == FID_MENU) return dialog->menu_bar();
  return dialog->Control(id);
}

bool WinEnableWindow(HWND window, bool enable) {
  if (window == nullptr) return false;
  window->setEnabled(enable);
  return true;
}

bool WinIsWindowEnabled(HWND window) {
  return window != nullptr && window->isEnabled();
}

bool WinShowWindow(HWND window, bool show) {
  if (window == nullptr) return false;
  window->setVisible(show);
  return true;
}

bool WinIsWindowVisible(HWND window) {
  return window != nullptr && window->isVisible();
}

bool WinSetFocus(HWND, HWND window) {
  if (window == nullptr) return false;
  if (QWidget* dialog = window->window(); dialog->isVisible()) dialog->activateWindow();
  window->setFocus(Qt::OtherFocusReason);
  // The keys typed next go after the text, not in place of it.
  if (auto* entry = qobject_cast<QLineEdit*>(window)) entry->deselect();
  return true;
}

bool WinFocusChange(HWND desktop, HWND window, ULONG flags) {
  if ((flags & FC_NOSETACTIVE) == 0) return WinSetFocus(desktop, window);
  if (window == nullptr) return false;
  window->setFocus(Qt::OtherFocusReason);
  return true;
}

HWND WinQueryFocus(HWND dialog) {
  return dialog != nullptr ? dialog->focusWidget() : nullptr;
}

HWND WinQueryActiveWindow(HWND) {
  return AsDialog(QApplication::activeWindow());
}

bool WinSetWindowText(HWND window, std::string_view text) {
  if (window == nullptr) return false;
  const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (AsDialog(window) != nullptr)
    window->setWindowTitle(qtext);
  else if (auto* label = qobject_cast<QLabel*>(window))
    label->setText(qtext);
  else if (auto* entry = qobject_cast<QLineEdit*>(window))
    entry->setText(qtext);
  else if (auto* button = qobject_cast<QAbstractButton*>(window))
    button->setText(qtext);
  return true;
}

std::string WinQueryWindowText(HWND window) {
  QString text;
  if (window == nullptr) return {};
  if (AsDialog(window) != nullptr)
    text = window->windowTitle();
  else if (auto* label = qobject_cast<QLabel*>(window))
    text = label->text();
  else if (auto* entry = qobject_cast<QLineEdit*>(window))
    text = entry->text();
  else if (auto* button = qobject_cast<QAbstractButton*>(window))
    text = button->text();
  return text.toStdString();
}

std::size_t WinQueryDlgItemText(HWND dialog, ULONG id, std::span<char> buffer) {
  if (buffer.empty()) return 0;
  auto* entry = qobject_cast<QLineEdit*>(WinWindowFromID(dialog, id));
  // Shares the entry's own characters. They go into the caller's buffer one at a time, with
  // no converted copy on the heap: the text may be a password.
  const QString text = entry != nullptr ? entry->text() : QString();
  std::size_t length = 0;
  std::array<char, 4> encoded{};
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    } else if (QChar::isSurrogate(c)) {
      c = QChar::ReplacementCharacter;
    }
    const std::size_t size = EncodeUtf8(c, encoded);
    if (length + size > buffer.size() - 1) break;  // never end in the middle of a character
    std::copy_n(encoded.begin(), size, buffer.begin() + static_cast<std::ptrdiff_t>(length));
    length += size;
  }
  buffer[length] = '\0';
  explicit_bzero(encoded.data(), encoded.size());
  return length;
}

void WinSetWindowPtr(HWND window, int index, void* value) {
  if (Dialog* dialog = AsDialog(window); dialog != nullptr && index == QWL_USER)
    dialog->user_word = value;
}

void* WinQueryWindowPtr(HWND window, int index) {
  Dialog* dialog = AsDialog(window);
  return dialog != nullptr && index == QWL_USER ? dialog->user_word : nullptr;
}

USHORT WinQueryWindowUShort(HWND window, int index) {
  Dialog* dialog = AsDialog(window);
  return dialog != nullptr && index == QWS_ID ? dialog->id() : 0;
}

}  // namespace pm
