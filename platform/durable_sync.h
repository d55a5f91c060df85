// Making what a run changed durable: a file's bytes synced to disk, and a directory's names,
// where the syncs of one directory that threads ask for at once share one fsync.
#pragma once

#include <string>

#include "platform/regular_file.h"
#include "platform/result.h"

namespace platform {

// Syncs the file open as fd to disk, as fsync does (false with errno set), as a wait: while the
// disk works, the calling thread's compute slots are free for the threads of other runs.
bool SyncToDisk(int fd);

// Makes what changed in the directory's names durable. A directory that cannot be opened for
// reading cannot be synced; that is no failure.
Status SyncDirectory(const Directory& directory, const std::string& path);

}  // namespace platform
