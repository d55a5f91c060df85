#include "app/des_workers.h"

#include <string.h>

#include <algorithm>

#include "platform/secret_memory.h"

namespace vexlan {

std::mutex selectionMutex;
std::string szFileName;
filecrypt::DesHeader desheader;
char szDesCode[kPasswordBufferSize];
std::atomic<int> bThreadRunning{0};
platform::Thread tidDES_ENCThread;
platform::Thread tidDES_DECThread;
platform::Thread tidPutBackThread;
std::atomic<bool> bCancelRequested{false};
std::atomic<RunResult> desLastResult{RunResult::kDone};

namespace {

// The body of both workers: the run of the file and the password as Start left them.
void DesWorker(DesDirection direction) {
  platform::WorkerThreadScope thread_scope;
  filecrypt::DesRequest request;
  {
    std::lock_guard lock(selectionMutex);
    request.file = szFileName;
  }
  request.direction = direction;
  request.password.Assign(std::string_view(szDesCode, strnlen(szDesCode, sizeof szDesCode)));
  explicit_bzero(szDesCode, sizeof szDesCode);
  request.window = tempHwnd.load();
  request.stop = &bCancelRequested;
  desLastResult.store(filecrypt::RunDes(*pRunServices.load(), request).result);
  tempHwnd.store(nullptr);
  bThreadRunning.store(0);
}

}  // namespace

void DES_ENC_Function() {
  DesWorker(DesDirection::kEncode);
}

void DES_DEC_Function() {
  DesWorker(DesDirection::kDecode);
}

void StoreSelection(const std::string& path, std::uint32_t length) {
  std::lock_guard lock(selectionMutex);
  szFileName = path;
  desheader.length = length;
}

bool StartDesWorker(DesDirection direction, std::string_view password, platform::Window* window) {
  if (bThreadRunning.load() != 0) return false;
  // szDesCode is a global: protected once, for the life of the process.
  [[maybe_unused]] static const bool password_protected =
      (platform::ProtectSecretMemory(szDesCode, sizeof szDesCode), true);
  const std::size_t count = std::min(password.size(), sizeof szDesCode - 1);
  explicit_bzero(szDesCode, sizeof szDesCode);
  std::copy_n(password.begin(), count, szDesCode);
  tempHwnd.store(window);
  bThreadRunning.store(1);
  auto entry = direction == DesDirection::kEncode ? DES_ENC_Function : DES_DEC_Function;
  platform::Result<platform::Thread> thread =
      pRunServices.load()->scheduler.Start(kWorkerStackSize, entry);
  if (!thread) {
    explicit_bzero(szDesCode, sizeof szDesCode);
    tempHwnd.store(nullptr);
    bThreadRunning.store(0);
    platform::Msg("%s.", platform::Describe(thread.failure()).c_str());
    return false;
  }
  (direction == DesDirection::kEncode ? tidDES_ENCThread : tidDES_DECThread) = std::move(*thread);
  return true;
}

void WaitForDesWorkers() {
  tidDES_ENCThread.Join();
  tidDES_DECThread.Join();
  tidPutBackThread.Join();
}

}  // namespace vexlan
