#include "filecrypt/shared_state.h"

namespace filecrypt {

std::atomic<platform::Window*> tempHwnd{nullptr};

}  // namespace filecrypt
