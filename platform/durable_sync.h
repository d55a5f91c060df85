// Making what a run changed durable: a file's bytes synced to disk, and a directory's names,
// each through the run's file services. A directory's sync is the one that the file services
// share between the threads that ask at once (SharedSyncs, the rule that keeps that safe).
#pragma once

#include <string>

#include "platform/regular_file.h"
#include "platform/result.h"
#include "platform/run_services.h"

namespace platform {

// Syncs the file open as fd to disk, as fsync does (false with errno set), as a wait: while the
// disk works, the calling thread's compute slots are free for the threads of other runs.
bool SyncToDisk(const RunServices& services, int fd);

// Makes what changed in the directory's names durable. A directory that cannot be opened for
// reading cannot be synced; that is no failure.
Status SyncDirectory(const RunServices& services, const Directory& directory,
                     const std::string& path);

}  // namespace platform
