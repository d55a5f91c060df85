#include "filecrypt/des_workers.h"

#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <optional>

#include "des/des.h"
#include "filecrypt/chunked_file.h"
#include "filecrypt/des_file.h"
#include "filecrypt/recovery.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/secret.h"
#include "platform/secret_memory.h"

namespace filecrypt {

std::mutex selectionMutex;
std::string szFileName;
DesHeader desheader;
char szDesCode[kPasswordBufferSize];
std::atomic<int> bThreadRunning{0};
platform::Thread tidDES_ENCThread;
platform::Thread tidDES_DECThread;
std::atomic<bool> bCancelRequested{false};
std::atomic<RunResult> desLastResult{RunResult::kDone};

namespace {

using platform::Describe;
using platform::Failure;
using Password = platform::SecretBuffer<kPasswordBufferSize>;
// The run's own key, for its threads: in locked pages of its own, wiped when the run ends.
using RunKey = platform::SecretBox<des::BulkKey>;

constexpr std::uint64_t kLargestPlainFile = std::numeric_limits<std::uint32_t>::max();

struct Texts {
  const char* action;    // "Encoding"
  const char* finished;  // the final status text of a run that was done
  const char* failed;
  const char* cancelled;
};
constexpr Texts kEncodeTexts = {"Encoding", "finished encoding", "encoding failed",
                                "encoding cancelled"};
constexpr Texts kDecodeTexts = {"Decoding", "finished decoding", "decoding failed",
                                "decoding cancelled"};

// What one run owns besides the file's descriptor for writing.
struct Run {
  const Texts& texts;
  // Locked while it is open (one run per file), and closed last, once the copy is gone.
  platform::RegularFile file;
  platform::WorkingCopy copy;  // locked while it is open: a copy that no run holds marks an
                               // interrupted run
};

void TakeSelection(std::string& file_name, DesHeader& header) {
  std::lock_guard lock(selectionMutex);
  file_name = szFileName;
  header = desheader;
}

// The running worker's own copy of the password. One for the process, as there is one worker
// at a time: its pages are locked once, not at every run.
Password& WorkerPassword() {
  static Password password;
  return password;
}

Password& TakePassword() {
  Password& password = WorkerPassword();
  password.Assign(std::string_view(szDesCode, strnlen(szDesCode, sizeof szDesCode)));
  explicit_bzero(szDesCode, sizeof szDesCode);
  return password;
}

RunResult Refuse(const Texts& texts, const std::string& cause) {
  platform::Msg("%s failed: %s. The file is unchanged.", texts.action, cause.c_str());
  return RunResult::kFailed;
}

// Removes the working copy of a run that left the file as it was, or that finished.
void Discard(const Run& run) {
  if (platform::Status removed = platform::RemoveWorkingCopy(run.file, run.copy); !removed)
    platform::Msg("%s.", Describe(removed.failure()).c_str());
}

RunResult RefuseAndDiscard(const Run& run, const std::string& cause) {
  Discard(run);
  return Refuse(run.texts, cause);
}

// After a failed or stopped write: the original bytes go back into the file; the working copy
// stays unless the run was stopped and the file is whole again.
RunResult PutBack(Run& run, const std::optional<std::string>& cause) {
  const platform::Status restored = platform::RestoreFromWorkingCopy(run.file, run.copy);
  if (!cause && restored) {
    Discard(run);
    platform::Msg("%s of %s was stopped. The file is unchanged.", run.texts.action,
                  run.file.path.c_str());
    return RunResult::kCancelled;
  }
  const std::string what = cause.value_or("the run was stopped");
  if (restored) {
    platform::Msg(
        "%s failed: %s. The file was put back as it was; a copy of its original "
        "bytes is kept in %s.",
        run.texts.action, what.c_str(), run.copy.path.c_str());
  } else {
    platform::Msg(
        "%s failed: %s. The file may be incomplete (%s); its original bytes are "
        "kept in %s.",
        run.texts.action, what.c_str(), Describe(restored.failure()).c_str(),
        run.copy.path.c_str());
  }
  return cause ? RunResult::kFailed : RunResult::kCancelled;
}

// Opens the file for writing over its own bytes; the failure already handled when this is set.
std::optional<RunResult> OpenFileForWriting(Run& run, int& output) {
  platform::Result<int> fd = platform::OpenForRewrite(run.file);
  if (!fd) return RefuseAndDiscard(run, Describe(fd.failure()));
  output = *fd;
  return std::nullopt;
}

// The worker's status line over the passes of the block loop: "%d %% done" at every 200th
// pass, set only when the text changes.
DesPassProgress ProgressFor(std::uint32_t length) {
  struct Shown {
    std::uint64_t passes = 0;
    int percent = -1;
  };
  return [length, shown = Shown{}](std::uint64_t passes) mutable {
    for (std::uint64_t at = (shown.passes / kDesProgressInterval + 1) * kDesProgressInterval;
         at <= passes; at += kDesProgressInterval) {
      const int percent = ProgressPercent(at, length);
      if (percent == shown.percent) {
        if (percent == 100) break;  // it stays there
        continue;
      }
      char text[32];
      std::snprintf(text, sizeof text, "%d %% done", percent);
      platform::SetStatusText(tempHwnd.load(), text);
      shown.percent = percent;
    }
    shown.passes = std::max(shown.passes, passes);
  };
}

// The status line while the working copy is made: "copying %d %%" whenever the share copied
// changes, until the copy is whole.
platform::CopyProgress CopyProgressFor() {
  return [shown = -1](std::uint64_t copied, std::uint64_t size) mutable {
    if (copied >= size) return;
    const int percent = static_cast<int>(copied * 100 / size);
    if (percent == shown) return;
    char text[32];
    std::snprintf(text, sizeof text, "copying %d %%", percent);
    platform::SetStatusText(tempHwnd.load(), text);
    shown = percent;
  };
}

// The files of a run: the working copy, read, and the file, written.
DesFiles FilesOf(const Run& run, int output) {
  DesFiles files;
  files.input_fd = run.copy.fd.get();
  files.input_size = run.copy.size;
  files.input_name = run.copy.path;
  files.output_fd = output;
  files.output_name = run.file.path;
  files.cancel = &bCancelRequested;
  return files;
}

// The end of a run that wrote the file: the result cut to its length and synced, or the
// original bytes put back.
RunResult Conclude(Run& run, int output, const DesFileOutcome& outcome,
                   std::optional<std::string> damage = {}) {
  const BlockFileOutcome& blocks = outcome.blocks;
  if (blocks.read_failure) return PutBack(run, "cannot read the working copy " + run.copy.path);
  if (blocks.write_failure) return PutBack(run, Describe(*blocks.write_failure));
  // A stop asked for while the last blocks were written still counts: the result is not yet
  // cut to length and synced, so the file can be put back.
  if (blocks.stopped || bCancelRequested.load()) return PutBack(run, std::nullopt);
  const platform::Status finished =
      platform::FinishRewrite(output, outcome.output_length, run.file.path);
  if (!finished) return PutBack(run, Describe(finished.failure()));
  if (damage) {
    platform::Msg("Decoding %s: %s. The bytes found were decoded; the container is kept in %s.",
                  run.file.path.c_str(), damage->c_str(), run.copy.path.c_str());
    return RunResult::kFailed;
  }
  Discard(run);
  return RunResult::kDone;
}

// Opens and locks the file and settles the copies of interrupted runs beside it; the failure is
// already reported when this is empty.
std::optional<platform::RegularFile> OpenForRunOn(const Texts& texts, const std::string& file_name,
                                                  bool encoding) {
  platform::Result<platform::RegularFile> file = OpenForRun(file_name);
  if (!file) {
    Refuse(texts, Describe(file.failure()));
    return std::nullopt;
  }
  if (encoding && file->size > kLargestPlainFile) {
    Refuse(texts, file->path + " is 4 GiB or larger, more than a container can record");
    return std::nullopt;
  }
  if (platform::Status settled = SettleInterruptedRuns(*file); !settled) {
    Refuse(texts, Describe(settled.failure()));
    return std::nullopt;
  }
  return std::move(*file);
}

// Makes the working copy of the opened file; the failure is already reported when this is empty.
std::optional<Run> CopyFor(const Texts& texts, platform::RegularFile file) {
  platform::Result<platform::WorkingCopy> copy =
      platform::MakeWorkingCopy(file, RunThreads(), CopyProgressFor());
  if (!copy) {
    Refuse(texts, Describe(copy.failure()));
    return std::nullopt;
  }
  return Run{texts, std::move(file), std::move(*copy)};
}

RunResult EncodeFile(const std::string& file_name, DesHeader& header, const Password& password) {
  std::optional<platform::RegularFile> file =
      OpenForRunOn(kEncodeTexts, file_name, /*encoding=*/true);
  if (!file) return RunResult::kFailed;
  std::optional<Run> run = CopyFor(kEncodeTexts, std::move(*file));
  if (!run) return RunResult::kFailed;
  // The length recorded is that of the bytes actually copied, which is what gets encoded.
  if (run->copy.size > kLargestPlainFile)
    return RefuseAndDiscard(*run, run->file.path + " grew to 4 GiB or more");
  header.length = static_cast<std::uint32_t>(run->copy.size);
  RunKey key;
  DesMakeRunKey(password.view(), key.get());
  if (bCancelRequested.load()) {
    Discard(*run);
    return RunResult::kCancelled;
  }
  int output = -1;
  if (auto failed = OpenFileForWriting(*run, output)) return *failed;
  const DesFileOutcome outcome =
      DesEncodeFile(FilesOf(*run, output), key.get(), header, ProgressFor(header.length));
  return Conclude(*run, output, outcome);
}

// Reads the container's header at the start of fd into header and tests it against the run's
// key: false when it is rejected.
platform::Result<bool> HeaderAccepted(int fd, const std::string& path, const des::BulkKey& key,
                                      DesHeader& header) {
  std::array<std::uint8_t, kDesHeaderSize> stored{};
  platform::Result<std::size_t> read = platform::ReadAt(fd, stored, 0, path);
  if (!read) return read.failure();
  return *read == stored.size() && DesCheckHeader(stored, header, key);
}

RunResult DecodeFile(const std::string& file_name, const Password& password) {
  std::optional<platform::RegularFile> file =
      OpenForRunOn(kDecodeTexts, file_name, /*encoding=*/false);
  if (!file) return RunResult::kFailed;
  RunKey key;
  DesMakeRunKey(password.view(), key.get());
  DesHeader header;
  // The password is tested on the file itself before any copy is made, with nothing written.
  platform::Result<bool> accepted = HeaderAccepted(file->fd.get(), file->path, key.get(), header);
  if (!accepted) return Refuse(kDecodeTexts, Describe(accepted.failure()));
  if (!*accepted) {
    platform::Msg("DES wrong password");
    return RunResult::kFailed;
  }
  std::optional<Run> run = CopyFor(kDecodeTexts, std::move(*file));
  if (!run) return RunResult::kFailed;
  // The bytes decoded are the copy's: its header is the one that counts.
  accepted = HeaderAccepted(run->copy.fd.get(), run->copy.path, key.get(), header);
  if (!accepted) return RefuseAndDiscard(*run, Describe(accepted.failure()));
  if (!*accepted) {
    platform::Msg("DES wrong password");
    Discard(*run);
    return RunResult::kFailed;
  }
  if (bCancelRequested.load()) {
    Discard(*run);
    return RunResult::kCancelled;
  }
  int output = -1;
  if (auto failed = OpenFileForWriting(*run, output)) return *failed;
  const DesFileOutcome outcome =
      DesDecodeFile(FilesOf(*run, output), key.get(), header.length, ProgressFor(header.length));
  std::optional<std::string> damage;
  if (outcome.blocks.ok() && outcome.output_length < header.length)
    damage = "the container is damaged: it holds " + std::to_string(outcome.output_length) +
             " of the " + std::to_string(header.length) + " bytes it records";
  return Conclude(*run, output, outcome, damage);
}

// The first text of every run, as soon as it has its copies of the shared state: the working
// copy may take a while before the first share done.
void BeginRun() {
  platform::SetStatusText(tempHwnd.load(), "preparing");
}

void EndRun(const Texts& texts, RunResult result) {
  const char* text = result == RunResult::kDone     ? texts.finished
                     : result == RunResult::kFailed ? texts.failed
                                                    : texts.cancelled;
  platform::SetStatusText(tempHwnd.load(), text);
  desLastResult.store(result);
  tempHwnd.store(nullptr);
  bThreadRunning.store(0);
}

}  // namespace

void DES_ENC_Function() {
  platform::WorkerThreadScope thread_scope;
  ProtectKeyMaterial();
  std::string file_name;
  DesHeader header;
  TakeSelection(file_name, header);
  Password& password = TakePassword();
  BeginRun();
  const RunResult result = EncodeFile(file_name, header, password);
  password.Clear();
  EndRun(kEncodeTexts, result);
}

void DES_DEC_Function() {
  platform::WorkerThreadScope thread_scope;
  ProtectKeyMaterial();
  std::string file_name;
  DesHeader unused_selection_header;
  TakeSelection(file_name, unused_selection_header);
  Password& password = TakePassword();
  BeginRun();
  const RunResult result = DecodeFile(file_name, password);
  password.Clear();
  EndRun(kDecodeTexts, result);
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
  platform::Result<platform::Thread> thread = platform::Thread::Start(kWorkerStackSize, entry);
  if (!thread) {
    explicit_bzero(szDesCode, sizeof szDesCode);
    tempHwnd.store(nullptr);
    bThreadRunning.store(0);
    platform::Msg("%s.", Describe(thread.failure()).c_str());
    return false;
  }
  (direction == DesDirection::kEncode ? tidDES_ENCThread : tidDES_DECThread) = std::move(*thread);
  return true;
}

void WaitForDesWorkers() {
  tidDES_ENCThread.Join();
  tidDES_DECThread.Join();
}

int ProgressPercent(std::uint64_t passes, std::uint32_t length) {
  if (length == 0) return 100;
  return static_cast<int>(std::min<std::uint64_t>(passes * 8 * 100 / length, 100));
}

}  // namespace filecrypt
