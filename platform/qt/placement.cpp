// Where windows go: positions and sizes in the layer's coordinates, the screen's system values
// and the desktop's suggestion for a new window, a saved rectangle kept within reach of a
// screen; and a message box or the file dialog sized to fit the screen, over its window.
#include "platform/qt/placement.h"

#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <string>

#include "platform/qt/dialog.h"
#include "platform/qt/handed_in.h"
#include "platform/qt/pm.h"

namespace pm {
namespace {

int VirtualBottom() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->virtualGeometry().bottom() + 1 : 0;
}

QMargins ShownFrame(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  const QRect client = window.geometry();
  return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
          frame.bottom() - client.bottom()};
}

QRect AvailableArea(const QWidget* over) {
  const QScreen* screen = over != nullptr ? over->screen() : QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 640, 480);
}

// How far point lies from rectangle; 0 inside it.
std::int64_t SquaredDistance(const QPoint& point, const QRect& rectangle) {
  const std::int64_t dx =
      std::max({rectangle.left() - point.x(), 0, point.x() - rectangle.right()});
  const std::int64_t dy =
      std::max({rectangle.top() - point.y(), 0, point.y() - rectangle.bottom()});
  return dx * dx + dy * dy;
}

std::int64_t AreaOf(const QRect& rectangle) {
  return rectangle.isEmpty() ? 0 : std::int64_t{rectangle.width()} * rectangle.height();
}

// Moves window where WinReachableRect says, once its frame is known; false while it is not.
bool PlaceReachableOnceFramed(HWND window) {
  if (window->frameGeometry() == window->geometry()) return false;
  SWP now;
  if (WinQueryWindowPos(window, &now))
    if (const SWP placed = WinReachableRect(window, now); !(placed == now))
      WinSetWindowPos(window, NULLHANDLE, placed.x, placed.y, placed.cx, placed.cy,
                      SWP_SIZE | SWP_MOVE);
  return true;
}

}  // namespace

// The one place where the layer's coordinates meet Qt's: Qt's top edge of a window of the given
// height whose lower edge is at y, and back. Both count from the virtual desktop's bottom.
int TopFromBottom(LONG y, LONG height) {
  return VirtualBottom() - y - height;
}
LONG BottomFromTop(int top, int height) {
  return VirtualBottom() - top - height;
}

QMargins FrameMarginsOf(const QWidget& window) {
  if (window.isVisible() && window.frameGeometry() != window.geometry()) return ShownFrame(window);
  // The window system frames the program's windows alike: a shown one tells how.
  for (const QWidget* other : QApplication::topLevelWidgets())
    if (other != &window && other->isVisible() && other->frameGeometry() != other->geometry())
      return ShownFrame(*other);
  return {0, window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window), 0, 0};
}

QSize RoomForBox(const QWidget& box, const QWidget* over) {
  const QMargins frame = FrameMarginsOf(box);
  const QRect area = AvailableArea(over);
  return {std::max(1, area.width() - frame.left() - frame.right()),
          std::max(1, area.height() - frame.top() - frame.bottom())};
}

void PlaceOver(QWidget& box, const QWidget* over) {
  const QMargins frame = FrameMarginsOf(box);
  const QRect area = AvailableArea(over);
  const QSize framed = box.size().grownBy(frame);
  const QPoint middle = over != nullptr ? over->frameGeometry().center() : area.center();
  const int left = std::clamp(middle.x() - framed.width() / 2, area.left(),
                              std::max(area.left(), area.right() + 1 - framed.width()));
  const int top = std::clamp(middle.y() - framed.height() / 2, area.top(),
                             std::max(area.top(), area.bottom() + 1 - framed.height()));
  box.move(left, top);  // the frame's top-left corner
}

QWidget* WindowOfBox(QWidget* owner) {
  if (AsDialog(owner) != nullptr) return owner;
  if (Dialog* active = AsDialog(QApplication::activeWindow())) return active;
  for (const auto& dialog : Dialogs())
    if (dialog->isVisible() && !dialog->windowFlags().testFlag(Qt::FramelessWindowHint))
      return dialog.get();
  return nullptr;
}

bool WinSetWindowPos(HWND window, HWND, LONG x, LONG y, LONG cx, LONG cy, ULONG flags) {
  if (window == nullptr) return false;
  const int height = (flags & SWP_SIZE) != 0 ? cy : window->height();
  if ((flags & SWP_SIZE) != 0) {
    if (window->minimumSize() == window->maximumSize())
      window->setFixedSize(cx, cy);
    else
      window->resize(cx, cy);
  }
  if ((flags & SWP_MOVE) != 0 && PlatformPlacesWindows(WinQueryPlatformName()))
    window->move(x, TopFromBottom(y, height));
  if ((flags & SWP_SHOW) != 0) window->show();
  if ((flags & SWP_ACTIVATE) != 0) {
    window->raise();
    window->activateWindow();
  }
  return true;
}

bool WinQueryWindowPos(HWND window, SWP* position) {
  if (window == nullptr || position == nullptr) return false;
  position->x = window->x();
  position->y = BottomFromTop(window->y(), window->height());
  position->cx = window->width();
  position->cy = window->height();
  return true;
}

bool WinQueryWindowRect(HWND window, RECTL* rectangle) {
  if (window == nullptr || rectangle == nullptr) return false;
  *rectangle = {0, 0, window->width(), window->height()};
  return true;
}

LONG WinQuerySysValue(HWND window, int value) {
  const QScreen* screen = window != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  switch (value) {
    case SV_CXSCREEN:
      return screen != nullptr ? screen->geometry().width() : 0;
    case SV_CYSCREEN:
      return screen != nullptr ? screen->geometry().height() : 0;
    case SV_CYMENU: {
      if (Dialog* dialog = AsDialog(window); dialog != nullptr && dialog->menu_bar() != nullptr)
        return dialog->menu_bar()->sizeHint().height();
      QMenuBar sample;
      sample.addMenu("File");
      return sample.sizeHint().height();
    }
    default:
      return 0;
  }
}

bool WinQueryTaskSizePos(SWP* position) {
  if (position == nullptr) return false;
  const SWP suggested = HandedWindowSystem().SuggestedPosition();
  position->x = suggested.x;
  position->y = suggested.y;
  return true;
}

SWP WinReachableRect(HWND window, const SWP& rectangle) {
  // Where the compositor places the windows, a position means nothing and only the size is used.
  if (window == nullptr || !PlatformPlacesWindows(WinQueryPlatformName())) return rectangle;
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return rectangle;
  const QMargins margins = FrameMarginsOf(*window);
  const QRect frame =
      QRect(rectangle.x, TopFromBottom(rectangle.y, rectangle.cy), rectangle.cx, rectangle.cy) +
      QMargins(0, 0, margins.left() + margins.right(), margins.top() + margins.bottom());
  for (const QScreen* screen : screens)
    if (screen->availableGeometry().contains(frame)) return rectangle;
  const QRect title_bar(frame.topLeft(), QSize(frame.width(), std::max(1, margins.top())));
  const auto most_of_it = std::ranges::max_element(screens, {}, [&frame](const QScreen* screen) {
    return AreaOf(screen->availableGeometry() & frame);
  });
  const QScreen* target = *most_of_it;
  if (AreaOf(target->availableGeometry() & frame) == 0)
    target = *std::ranges::min_element(screens, {}, [&title_bar](const QScreen* screen) {
      return SquaredDistance(title_bar.center(), screen->availableGeometry());
    });
  const QRect area = target->availableGeometry();
  const int width = std::min(frame.width(), area.width());
  const int height = std::min(frame.height(), area.height());
  const int left = std::clamp(frame.left(), area.left(), area.left() + area.width() - width);
  const int top = std::clamp(frame.top(), area.top(), area.top() + area.height() - height);
  SWP placed = rectangle;
  placed.cx = std::max(0, width - margins.left() - margins.right());
  placed.cy = std::max(0, height - margins.top() - margins.bottom());
  placed.x = left;
  placed.y = BottomFromTop(top, placed.cy);
  return placed;
}

void WinKeepReachable(HWND window) {
  // Where the window system has not framed the window yet, it is looked at a few times a second,
  // for some seconds at most.
  constexpr int kLooks = 60;
  constexpr int kInterval = 50;
  if (window == nullptr || PlaceReachableOnceFramed(window)) return;
  auto* look = new QTimer(window);
  look->setInterval(kInterval);
  QObject::connect(look, &QTimer::timeout, window, [window, look, left = kLooks]() mutable {
    if (PlaceReachableOnceFramed(window) || --left == 0) look->deleteLater();
  });
  look->start();
}

bool PlatformPlacesWindows(std::string_view platform_name) {
  return !platform_name.starts_with("wayland");
}

std::string WinQueryPlatformName() {
  return HandedWindowSystem().PlatformName();
}

}  // namespace pm
