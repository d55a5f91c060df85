// Where the window layer's windows go, as the rooms of the layer need it: the layer's
// coordinates against Qt's; and a message box or the file dialog, sized to fit the screen and
// placed over the window it belongs to, so that all of it can be reached.
#pragma once

#include <QMargins>
#include <QSize>

#include "platform/qt/pm.h"

class QWidget;

namespace pm {

// Qt's top edge of a window of the given height whose lower edge is at y in the layer's
// coordinates, and back.
int TopFromBottom(LONG y, LONG height);
LONG BottomFromTop(int top, int height);

// The window that a box belongs to: owner when it is one of the program's dialogs, else the
// active dialog, else a shown dialog with a title bar (the main one); null when none shows.
QWidget* WindowOfBox(QWidget* owner);

// What the window system draws around window: known once it has shown the window, until then
// the frame of a shown window of the program's, or a title bar of the style's height.
QMargins FrameMarginsOf(const QWidget& window);

// The largest size that box may take so that its frame fits the available area of the screen
// that over is on (the primary screen when over is null).
QSize RoomForBox(const QWidget& box, const QWidget* over);

// Moves box, at the size it will show with, to the middle of over (of the screen when over is
// null), its frame kept inside that screen's available area.
void PlaceOver(QWidget& box, const QWidget* over);

}  // namespace pm
