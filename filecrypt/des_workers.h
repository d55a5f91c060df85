// The DES encode and decode workers: each turns the selected file into a container, or a
// container back into the plain file, in place, on a thread of its own, from a working copy
// beside the file. At most one worker runs at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "filecrypt/des_container.h"
#include "filecrypt/shared_state.h"
#include "platform/thread.h"

namespace filecrypt {

inline constexpr std::size_t kWorkerStackSize = 32768;
inline constexpr std::size_t kPasswordBufferSize = 256;

enum class DesDirection { kEncode, kDecode };
enum class RunResult { kDone, kFailed, kCancelled };

// Guards szFileName and desheader: a new selection may come while a worker takes its copies.
extern std::mutex selectionMutex;
// Full path of the selected file.
extern std::string szFileName;
// The header record; its length field holds the selected file's size.
extern DesHeader desheader;
// The password handed to the worker; the worker clears it once it has its copy.
extern char szDesCode[kPasswordBufferSize];
// 1 while a worker runs.
extern std::atomic<int> bThreadRunning;
extern platform::Thread tidDES_ENCThread;
extern platform::Thread tidDES_DECThread;
// Asks the running worker to stop and put the file back as it was.
extern std::atomic<bool> bCancelRequested;
// How the last worker's run ended; written before bThreadRunning is cleared.
extern std::atomic<RunResult> desLastResult;

// The thread bodies; they read the shared state above at their start.
void DES_ENC_Function();
void DES_DEC_Function();

// Stores a selected file's path and size for the next run.
void StoreSelection(const std::string& path, std::uint32_t length);

// Starts the worker for direction unless one runs: copies the password into szDesCode, then
// sets tempHwnd and bThreadRunning and starts the thread. False when none was started.
bool StartDesWorker(DesDirection direction, std::string_view password, platform::Window* window);

// Waits until the started workers' threads have ended.
void WaitForDesWorkers();

// The share done in whole percent after passes of 8 bytes of length: at most 100, and 100
// for an empty file.
int ProgressPercent(std::uint64_t passes, std::uint32_t length);

}  // namespace filecrypt
