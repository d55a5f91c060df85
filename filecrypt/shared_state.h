// State shared by the window or the command-line tool and every kind of worker.
#pragma once

#include <atomic>

#include "platform/desktop.h"

namespace filecrypt {

// The window whose status line the running worker writes; the worker clears it at its end.
// At most one worker of any kind may run at a time, since each one clears it.
extern std::atomic<platform::Window*> tempHwnd;

// Keeps the key material that runs of every kind leave in the process's own state (the DES
// schedule, the IDEA user key, schedule and stream buffers) out of swap and core dumps, once
// for the process; every worker calls it at its start, before it makes a key.
void ProtectKeyMaterial();

}  // namespace filecrypt
