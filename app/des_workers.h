// The window's DES workers over the window's own state: Start stores the password and the window
// whose status line the worker writes, and starts the worker for the checked direction on a
// thread of its own; the worker takes its copies of the selection and the password, runs the
// engine with them, and clears tempHwnd and then bThreadRunning at its end. At most one worker
// runs at a time: Start starts none while bThreadRunning is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "app/shared_state.h"
#include "filecrypt/des_container.h"
#include "filecrypt/des_run.h"
#include "platform/desktop.h"
#include "platform/thread.h"

namespace vexlan {

using filecrypt::DesDirection;
using filecrypt::RunResult;

inline constexpr std::size_t kWorkerStackSize = 32768;
inline constexpr std::size_t kPasswordBufferSize = 256;

// Guards szFileName and desheader: a new selection may come while a worker takes its copies.
extern std::mutex selectionMutex;
// Full path of the selected file.
extern std::string szFileName;
// The header record; its length field holds the selected file's size. The encoder records the
// length of the bytes it copies instead, which is what it encodes.
extern filecrypt::DesHeader desheader;
// The password handed to the worker; the worker clears it once it has its copy.
extern char szDesCode[kPasswordBufferSize];
// 1 while a worker runs.
extern std::atomic<int> bThreadRunning;
extern platform::Thread tidDES_ENCThread;
extern platform::Thread tidDES_DECThread;
// The thread of the worker that puts a file back (app/put_back.h).
extern platform::Thread tidPutBackThread;
// Asks the running worker to stop and put the file back as it was.
extern std::atomic<bool> bCancelRequested;
// How the last worker's run ended; written before bThreadRunning is cleared.
extern std::atomic<RunResult> desLastResult;

// The thread bodies; they read the state above at their start.
void DES_ENC_Function();
void DES_DEC_Function();

// Stores a selected file's path and size for the next run.
void StoreSelection(const std::string& path, std::uint32_t length);

// Starts the worker for direction unless one runs: copies the password into szDesCode, then
// sets tempHwnd and bThreadRunning and starts the thread. False when none was started.
bool StartDesWorker(DesDirection direction, std::string_view password, platform::Window* window);

// Waits until the started workers' threads have ended, the put-back's too.
void WaitForDesWorkers();

}  // namespace vexlan
