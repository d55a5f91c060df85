/*
 * Holds the status window pointer shared by workers, initially null.
 */
#include "app/shared_state.h"

namespace vexlan {

std::atomic<platform::Window*> tempHwnd{nullptr};

}  // namespace vexlan
