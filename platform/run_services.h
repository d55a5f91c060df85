// What a run uses from outside it, handed to it beside its request by whoever starts it: the
// file services it writes, syncs and names through, the scheduler that gives it threads, and
// the spare pages for its secrets, the clean-ups that a stop signal runs, and the names seen in
// the directories it works in. Nothing else outside the run is read by it. SystemServices holds
// the production one of each, for a program to own and hand to its runs; what the runs of a
// program share (a directory's sync, the parked threads, the spare pages, the clean-ups at a
// stop, the names seen) is shared through it.
#pragma once

#include "platform/compute_slots.h"
#include "platform/file_services.h"
#include "platform/marked_names.h"
#include "platform/scheduler.h"
#include "platform/secret_memory.h"
#include "platform/stop_signals.h"
#include "platform/thread_pool.h"
#include "platform/watched_names.h"

namespace platform {

struct RunServices {
  FileServices& files;
  Scheduler& scheduler;
  SparePages& secret_pages;
  StopCleanups& stop_cleanups;
  // The names that runs make (working copies, passing names) in the directories that the runs
  // sharing it work in, kept current so that a directory is not read again for every file.
  WatchedNames& names_seen;
  // What the run's thread gives up while it waits (a sync, a pause): its compute slots, where a
  // scheduler of many files gave it some; null: nothing.
  Waits* waits = nullptr;
};

class SystemServices {
 public:
  SystemServices() = default;
  SystemServices(const SystemServices&) = delete;
  SystemServices& operator=(const SystemServices&) = delete;

  RunServices ForRuns() { return {files, threads, secret_pages, stop_cleanups, names_seen}; }

  SystemFiles files;
  ThreadPool threads;
  SparePages secret_pages;
  StopCleanups stop_cleanups;
  WatchedNames names_seen{IsAnyRunsName};
};

}  // namespace platform
