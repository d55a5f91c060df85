// The window's put-back worker: it puts a file back from the working copy that an interrupted
// run left, on a thread of its own like a run, so that the window answers meanwhile. It shares
// the runs' state: it starts only while no worker runs, sets bThreadRunning and tempHwnd, shows
// its progress in the status line of tempHwnd, and clears tempHwnd and then bThreadRunning at its
// end, with its outcome in putBackOutcome.
#pragma once

#include <cstdint>
#include <string>

#include "filecrypt/recovery.h"
#include "platform/desktop.h"
#include "platform/result.h"

namespace vexlan {

// What a put-back was asked and how it ended; the worker writes it before it clears
// bThreadRunning, the window reads it after.
struct PutBackOutcome {
  std::string file;
  std::string copy;
  platform::Result<filecrypt::Recovered> result = platform::Failure{0, "not begun"};
};
extern PutBackOutcome putBackOutcome;

// Starts putting file back from copy unless a worker runs; its texts go to window's status line.
// False when none was started (a box said why, when the thread could not start).
bool StartPutBack(const std::string& file, const std::string& copy, platform::Window* window);

// The status texts of a put-back: while the bytes go back, and at its end.
std::string PutBackProgressText(std::uint64_t done, std::uint64_t size);
inline constexpr char kPutBackDoneText[] = "put back";
inline constexpr char kPutBackFailedText[] = "not put back";

}  // namespace vexlan
