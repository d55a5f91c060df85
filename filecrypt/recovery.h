// Runs that did not end, and putting their files back. A run keeps the file's original bytes
// in a working copy beside it (NAME.vexlan-XXXXXX) and holds locks on the file and on the copy
// while it works. A working copy that no run holds is the mark of a run that was interrupted
// (a crash, a power cut, SIGKILL) or that failed in a way that kept it: its bytes are the
// file's as they were when that run began.
#pragma once

#include <string>
#include <vector>

#include "filecrypt/lock_policy.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/result.h"
#include "platform/run_services.h"

namespace filecrypt {

// A working copy found beside a file.
struct FoundWorkingCopy {
  std::string path;
  bool held = false;  // a running run holds it or its file: it must not be touched
};

// The working copies beside the file at path, its symbolic links resolved: the regular files,
// owned by this process's user, named as a run on that file names its working copy. Sorted by
// name.
platform::Result<std::vector<FoundWorkingCopy>> FindWorkingCopies(const std::string& path);

// What can be put back for a file, decided once for both programs: nothing, from the one
// working copy that no run holds, or from one of several, which only the user can tell apart.
struct RecoveryChoice {
  enum class Kind { kNothing, kOne, kSeveral };
  Kind kind = Kind::kNothing;
  std::vector<std::string> copies;  // the working copies that no run holds, sorted by name
  bool busy = false;                // kNothing: a run works on the file, or holds its copies, now
};

// The choice for the file at path.
platform::Result<RecoveryChoice> ChooseRecovery(const std::string& path);

enum class Recovered {
  kPutBack,       // the copy's bytes are in the file again
  kFileWasWhole,  // the file held the copy's bytes already: only the copy went
};

// Puts the bytes of copy_path, one of the file's working copies that no run holds, back into
// the file at path (the same inode, so its owner, mode and other names stay), syncs it and
// then removes the copy. A stale copy, whose bytes the file still holds, is only removed. The
// copy stays whenever this fails. progress, where given, is told the bytes put back so far and
// the bytes to put back, on the calling thread.
platform::Result<Recovered> RecoverFile(const platform::RunServices& services,
                                        const std::string& path, const std::string& copy_path,
                                        const platform::CopyProgress& progress = {});

// Removes the new files that runs made for the file at path and did not live to name, which
// kept their passing names (platform::kPassingMark), where no process holds them. Such a file
// holds no bytes that are not elsewhere: the file it was made for was not yet touched.
void RemoveAbandonedNewFiles(const platform::RunServices& services, const std::string& path);

// Names the working copies left beside the file at path and says how to put one back.
std::string InterruptedRunText(const std::string& path, const std::vector<std::string>& copies);

// The command that puts the file at path back from its working copy copy_path, its words quoted
// for a shell.
std::string RecoverCommand(const std::string& path, const std::string& copy_path);

// A run's own file is no file to run on (a working copy, or a new file that a run did not
// finish making): refused, with a text that says whose it is and how to put its file back.
platform::Status RefuseRunsOwnFile(const platform::RegularFile& file);

// Before a run makes its working copy, with the run's lock on file held: a stale working copy
// left by an interrupted run, whose bytes the file still holds, is removed, and so is a new
// file that such a run never named; any other working copy is a refusal, with
// InterruptedRunText as its text.
platform::Status SettleInterruptedRuns(const platform::RunServices& services,
                                       const platform::RegularFile& file);

}  // namespace filecrypt
