// The icons that the window layer's pointer handles stand for.
#pragma once

#include <QIcon>

#include "platform/qt/pm.h"

namespace pm {

// The icon of a pointer handle; a null icon for 0 or a handle the layer did not give.
QIcon PointerIcon(HPOINTER pointer);

// Forgets every icon loaded: the application that drew them is going.
void ForgetPointers();

}  // namespace pm
