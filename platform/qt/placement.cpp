#include "platform/qt/placement.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace pm {
namespace {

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

}  // namespace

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

}  // namespace pm
