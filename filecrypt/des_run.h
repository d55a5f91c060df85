// One DES run as a value: a request names the file, the direction, the password, where the run's
// texts go, what stops it and how many threads it may use; RunDes does the run on the calling
// thread and returns how it ended. A run holds its own key and state, so that runs on different
// files may go at once, each on a thread of its own with a window of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/codepage850.h"
#include "platform/run_services.h"
#include "platform/window.h"

namespace filecrypt {

enum class DesDirection { kEncode, kDecode };
enum class RunResult {
  kDone,
  kFailed,
  kCancelled,
  kAlreadyDone,  // left as it was: already as the direction leaves it (AlreadyDone::kSkip)
  kSameFile,     // left to the run of an earlier name of the same file (RunDesOnFiles)
};

// What a run does with a file that is already as its direction leaves it: a container when
// encoding, a file that is no container (by the recognition rule) when decoding. Read once the
// file is locked, so that a run which waited for another's lock sees what that one left.
enum class AlreadyDone {
  kRefuse,       // refused, with a text that says so
  kSkip,         // left as it is without a word: a file found in a directory tree
  kEncodeAgain,  // a container encoded once more, into a second one: asked for on purpose
};

// How a run shares the processors and the buffers with the runs beside it, when several files
// are worked on at once.
class RunShare {
 public:
  virtual ~RunShare() = default;

  struct Allowance {
    unsigned threads = 1;           // for its working copy and its blocks
    std::size_t buffer_budget = 0;  // what the buffers of its threads may hold together
    bool alone = false;             // no other run works meanwhile
  };
  // Called once the run has locked its file and knows its size, before it copies anything; it
  // may wait there until the run's turn has come.
  virtual Allowance Admit(std::uint64_t size) = 0;
  // Called with what Admit gave once the run has ended: its file written and synced, or put
  // back.
  virtual void Leave(const Allowance& allowance) = 0;
};

struct DesRequest {
  std::string file;  // rewritten in place: a plain file into a container, or back
  DesDirection direction = DesDirection::kEncode;
  platform::PasswordBuffer password;  // as the run takes it: its first 8 characters make the key
  // The status texts and the messages of the run; null shows no status and puts the messages on
  // standard error.
  platform::Window* window = nullptr;
  // When set, the run stops and puts the file back as it was; null: it never stops.
  const std::atomic<bool>* stop = nullptr;
  // The threads that make the working copy and work the blocks; 0: one for each processor.
  unsigned threads = 0;
  // Where runs on several files go at once, what gives this one its threads and buffers; null:
  // it has threads and the whole buffer budget to itself.
  RunShare* share = nullptr;
  AlreadyDone already_done = AlreadyDone::kRefuse;
};

struct RunOutcome {
  RunResult result = RunResult::kFailed;
  std::string text;  // the run's last status text: "finished encoding", "decoding failed", ...
  std::uint64_t bytes = 0;  // the file's size when the run had locked it; 0 before
};

// Runs the request: first the status text "preparing", then the file locked and settled, its
// working copy made, the file rewritten and the copy removed, with the progress and every
// message on the way, and last the final status text. The copy is removed only once the file's
// name still leads to the file the run wrote and the file is as the run left it: another
// program that cut, grew or replaced it meanwhile (the locks are only advisory) makes the run
// fail with the copy kept. What the run uses from outside it, it takes from services.
RunOutcome RunDes(const platform::RunServices& services, const DesRequest& request);

// The share done in whole percent after passes of 8 bytes of length: at most 100, and 100
// for an empty file.
int ProgressPercent(std::uint64_t passes, std::uint32_t length);

}  // namespace filecrypt
