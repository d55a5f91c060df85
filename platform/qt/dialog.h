// The window layer's dialog window, which every room of the layer works on: its template's
// controls, its menu bar, its timers, its status line and its drops. Each room defines the part
// of it that is its own.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QMenuBar>
#include <QWidget>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "platform/qt/pm.h"

class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QResizeEvent;
class QTimerEvent;

namespace pm {

inline constexpr ULONG kStatusControlId = 1003;
inline constexpr USHORT CMDSRC_PUSHBUTTON = 1;
inline constexpr USHORT CMDSRC_MENU = 2;
inline constexpr USHORT CMDSRC_OTHER = 0;

// Dialog units: a quarter of the dialog font's average character width across, an eighth of
// its character height up. The average is taken over the letters, as dialog managers do: the
// font's own figure runs narrow for the wide faces of Linux desktops, and cuts the texts.
struct DialogUnits {
  double x;
  double y;
};

// A control's place in dialog units, measured from the lower-left of the client area.
struct Placement {
  QWidget* widget;
  LONG x, y, cx, cy;
};

// A dialog window: its client area holds the controls of its template, the menu bar sits above
// them. It turns what Qt reports into messages for its procedure and holds no logic itself.
class Dialog final : public QWidget, public platform::Window {
 public:
  Dialog(PFNWP procedure, USHORT id, Qt::WindowFlags flags)
      : QWidget(nullptr, flags), procedure_(procedure), id_(id), client_(new QFrame(this)) {}

  USHORT id() const { return id_; }
  QFrame* client() const { return client_; }
  QMenuBar* menu_bar() const { return menu_bar_; }
  void* user_word = nullptr;
  DialogUnits units{1, 1};

  MRESULT Send(ULONG message, MPARAM mp1, MPARAM mp2) {
    return procedure_(this, message, mp1, mp2);
  }
  void Command(USHORT id, USHORT source) {
    Send(WM_COMMAND, MPFROM2SHORT(id, 0), MPFROM2SHORT(source, 0));
  }

  // templates.cpp
  void AddControl(ULONG id, QWidget* control, Placement placement);
  QWidget* Control(ULONG id) const {
    const auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : found->second;
  }
  void Arrange();

  // timers.cpp
  void StartTimer(USHORT id, int interval_ms);
  void StopTimer(USHORT id);

  // menus_icons.cpp
  void SetMenuBar(QMenuBar* menu_bar);

  // status_line.cpp. Any thread: the label changes on the GUI thread, in the order the texts
  // came.
  void SetStatusText(std::string_view text) override;
  QLabel* status_line() const { return status_; }
  // A run's box is the desktop's, over the window, as every box of the program.
  void ShowMessage(std::string_view text) override { platform::CurrentDesktop().ShowMessage(text); }

  // What another thread holds to reach the dialog; it leads nowhere once the dialog is gone.
  // Only the GUI thread follows it.
  std::weak_ptr<Dialog* const> Handle() const { return self_; }

 protected:
  void resizeEvent(QResizeEvent*) override;              // templates.cpp
  void timerEvent(QTimerEvent* event) override;          // timers.cpp
  void closeEvent(QCloseEvent* event) override;          // messages.cpp
  void keyPressEvent(QKeyEvent* event) override;         // messages.cpp
  void dragEnterEvent(QDragEnterEvent* event) override;  // drag_drop.cpp
  void dragMoveEvent(QDragMoveEvent* event) override;    // drag_drop.cpp
  void dropEvent(QDropEvent* event) override;            // drag_drop.cpp

 private:
  void DragOver(QDragMoveEvent* event);

  PFNWP procedure_;
  USHORT id_;
  QFrame* client_;
  QMenuBar* menu_bar_ = nullptr;
  QLabel* status_ = nullptr;  // set while the controls are made, read by any thread after
  std::map<ULONG, QWidget*> controls_;
  std::vector<Placement> placements_;
  std::map<int, USHORT> timers_;  // Qt's timer id: the dialog's
  const std::shared_ptr<Dialog* const> self_ = std::make_shared<Dialog* const>(this);
};

// The dialog that window is, or null (a control, a box, another program's window).
Dialog* AsDialog(HWND window);

// The dialogs loaded and not yet destroyed; the layer owns them.
std::vector<std::unique_ptr<Dialog>>& Dialogs();

}  // namespace pm
