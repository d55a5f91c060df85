#include "app/put_back.h"

#include <algorithm>
#include <cstdio>

#include "app/des_workers.h"

namespace vexlan {

PutBackOutcome putBackOutcome;

namespace {

// The request, for the worker to take at its start.
std::string put_back_file;
std::string put_back_copy;

int Percent(std::uint64_t done, std::uint64_t size) {
  return size == 0 ? 100 : static_cast<int>(std::min(done, size) * 100 / size);
}

void PutBackWorker() {
  platform::WorkerThreadScope thread_scope;
  const std::string file = put_back_file;
  const std::string copy = put_back_copy;
  platform::Window* window = tempHwnd.load();
  platform::SetStatusText(window, PutBackProgressText(0, 1));
  int shown = 0;
  platform::Result<filecrypt::Recovered> result = filecrypt::RecoverFile(
      *pRunServices.load(), file, copy, [&](std::uint64_t done, std::uint64_t size) {
        // A text for each whole percent, not for each piece.
        if (const int percent = Percent(done, size); percent != shown) {
          shown = percent;
          platform::SetStatusText(window, PutBackProgressText(done, size));
        }
      });
  platform::SetStatusText(window, result ? kPutBackDoneText : kPutBackFailedText);
  putBackOutcome = {file, copy, std::move(result)};
  tempHwnd.store(nullptr);
  bThreadRunning.store(0);
}

}  // namespace

std::string PutBackProgressText(std::uint64_t done, std::uint64_t size) {
  char text[32];
  std::snprintf(text, sizeof text, "putting back %d %%", Percent(done, size));
  return text;
}

bool StartPutBack(const std::string& file, const std::string& copy, platform::Window* window) {
  if (bThreadRunning.load() != 0) return false;
  put_back_file = file;
  put_back_copy = copy;
  tempHwnd.store(window);
  bThreadRunning.store(1);
  platform::Result<platform::Thread> thread =
      pRunServices.load()->scheduler.Start(kWorkerStackSize, PutBackWorker);
  if (!thread) {
    tempHwnd.store(nullptr);
    bThreadRunning.store(0);
    platform::Msg("%s.", platform::Describe(thread.failure()).c_str());
    return false;
  }
  tidPutBackThread = std::move(*thread);
  return true;
}

}  // namespace vexlan
