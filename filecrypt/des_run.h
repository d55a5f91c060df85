// One DES run as a value: a request names the file, the direction, the password, where the run's
// texts go, what stops it and how many threads it may use; RunDes does the run on the calling
// thread and returns how it ended. A run holds its own key and state, so that runs on different
// files may go at once, each on a thread of its own with a window of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/codepage850.h"
#include "platform/desktop.h"

namespace filecrypt {

enum class DesDirection { kEncode, kDecode };
enum class RunResult { kDone, kFailed, kCancelled };

struct DesRequest {
  std::string file;  // rewritten in place: a plain file into a container, or back
  DesDirection direction = DesDirection::kEncode;
  platform::PasswordBuffer password;  // as the run takes it: its first 8 characters make the key
  // The status texts and the messages of the run; null shows no status and puts the messages in
  // the desktop's boxes.
  platform::Window* window = nullptr;
  // When set, the run stops and puts the file back as it was; null: it never stops.
  const std::atomic<bool>* stop = nullptr;
  // The threads that make the working copy and work the blocks; 0: one for each processor.
  unsigned threads = 0;
};

struct RunOutcome {
  RunResult result = RunResult::kFailed;
  std::string text;  // the run's last status text: "finished encoding", "decoding failed", ...
};

// Runs the request: first the status text "preparing", then the file locked and settled, its
// working copy made, the file rewritten and the copy removed, with the progress and every
// message on the way, and last the final status text.
RunOutcome RunDes(const DesRequest& request);

// The share done in whole percent after passes of 8 bytes of length: at most 100, and 100
// for an empty file.
int ProgressPercent(std::uint64_t passes, std::uint32_t length);

}  // namespace filecrypt
