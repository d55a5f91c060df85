// DES runs on several files at once, so that their syncs reach the disk together: small files
// many at a time, each on one thread, and a file larger than a chunk alone, with all threads on
// its chunks. The threads that compute are never more than asked for; the others only wait,
// for the disk or for their turn. Each run is RunDes's, with every step and text of it. A file
// named more than once (platform::FileId: one device and inode, whatever the names and links)
// is worked on once, by the run of its first name: each later name is told so in one message
// and changes nothing, whatever the sizes and the threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "filecrypt/des_run.h"
#include "platform/run_services.h"
#include "platform/window.h"

namespace filecrypt {

struct DesFilesRequest {
  std::span<const std::string> files;
  DesDirection direction = DesDirection::kEncode;
  // The password of every run, as RunDes takes it; in the caller's locked memory.
  std::string_view password;
  // The window of the run of files[index], which gets all its texts; null shows no status and
  // puts the messages on standard error. Called on the run's thread as the run begins.
  std::function<platform::Window*(std::size_t index)> window_for;
  // Told on the run's thread how the run of files[index] ended; a file not begun is not told.
  std::function<void(std::size_t index, const RunOutcome& outcome)> ended;
  // When set, every run in flight stops and puts its file back, and no file is begun any more.
  const std::atomic<bool>* stop = nullptr;
  // The threads that compute, in all; 0: one for each processor.
  unsigned threads = 0;
  // The most files in flight at once; 0: as many as make their syncs overlap well (fewer where
  // the limit of open files is low).
  unsigned runs_at_once = 0;
  // What the run of files[index] does with a file already as the direction leaves it; null:
  // every run refuses it.
  std::function<AlreadyDone(std::size_t index)> already_done;
};

// Begins the runs in the order of request.files and returns once each has ended, or, after a
// stop, once those in flight have. The runs share services.
void RunDesOnFiles(const platform::RunServices& services, const DesFilesRequest& request);

}  // namespace filecrypt
