#include "platform/qt/window_system.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/qt/placement.h"

namespace pm {

std::chrono::steady_clock::time_point QtWindowSystem::Now() {
  return std::chrono::steady_clock::now();
}

std::string QtWindowSystem::PlatformName() {
  return QGuiApplication::platformName().toStdString();
}

SWP QtWindowSystem::SuggestedPosition() {
  // The lower-left corner a tenth of the available area's width from its left and half its
  // height from its top.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 640, 480);
  SWP position;
  position.x = available.left() + available.width() / 10;
  position.y = BottomFromTop(available.top() + available.height() / 2, 0);
  return position;
}

}  // namespace pm
