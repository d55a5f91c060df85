// What the window's boxes and its About box call the program: its name and the version that the
// build sets once, in project().
#pragma once

#include "vexlan_version.h"

namespace pm {

inline constexpr char kProgramTitle[] = "Vexlan " VEXLAN_VERSION;

}  // namespace pm
