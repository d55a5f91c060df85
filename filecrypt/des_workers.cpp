#include "filecrypt/des_workers.h"

#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <optional>

#include "filecrypt/recovery.h"
#include "platform/desktop.h"
#include "platform/file_lock.h"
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

// What one run owns besides its streams.
struct Run {
  const Texts& texts;
  platform::FileLock file_lock;  // one run per file; released last, once the copy is gone
  platform::RegularFile file;
  platform::WorkingCopy copy;
  platform::FileLock copy_lock;  // a copy that no run holds marks an interrupted run
  bool stopped = false;          // the progress procedure saw a cancellation
};

void TakeSelection(std::string& file_name, DesHeader& header) {
  std::lock_guard lock(selectionMutex);
  file_name = szFileName;
  header = desheader;
}

void TakePassword(Password& password) {
  password.Assign(std::string_view(szDesCode, strnlen(szDesCode, sizeof szDesCode)));
  explicit_bzero(szDesCode, sizeof szDesCode);
}

RunResult Refuse(const Texts& texts, const std::string& cause) {
  platform::Msg("%s failed: %s. The file is unchanged.", texts.action, cause.c_str());
  return RunResult::kFailed;
}

// Removes the working copy of a run that left the file as it was, or that finished.
void Discard(const Run& run) {
  if (platform::Status removed = platform::RemoveWorkingCopy(run.copy.path); !removed)
    platform::Msg("%s.", Describe(removed.failure()).c_str());
}

RunResult RefuseAndDiscard(const Run& run, const std::string& cause) {
  Discard(run);
  return Refuse(run.texts, cause);
}

// After a failed or stopped write: the original bytes go back into the file; the working copy
// stays unless the run was stopped and the file is whole again.
RunResult PutBack(const Run& run, const std::optional<std::string>& cause) {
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

// The working copy, read; the file, written.
struct Streams {
  platform::Stream input;
  platform::Stream output;
};

std::optional<Failure> OpenWorkingCopy(Run& run, Streams& streams) {
  platform::Result<platform::Stream> input =
      platform::OpenStream(platform::FileDescriptor(::dup(run.copy.fd.get())), "rb");
  if (!input) return input.failure();
  streams.input = std::move(*input);
  return std::nullopt;
}

// Opens the file for writing, which empties it; the failure already handled when this is set.
std::optional<RunResult> OpenFileForWriting(Run& run, Streams& streams) {
  platform::Result<platform::FileDescriptor> fd = platform::OpenForRewrite(run.file);
  if (!fd) return RefuseAndDiscard(run, Describe(fd.failure()));
  platform::Result<platform::Stream> output = platform::OpenStream(std::move(*fd), "wb");
  if (!output) return PutBack(run, Describe(output.failure()));  // the file is empty by now
  streams.output = std::move(*output);
  return std::nullopt;
}

// The worker's progress procedure: the status text, and the chance to stop.
DesProgress ProgressFor(Run& run) {
  return [&run](std::uint64_t passes, std::uint32_t length) {
    char text[32];
    std::snprintf(text, sizeof text, "%d %% done", ProgressPercent(passes, length));
    platform::SetStatusText(tempHwnd.load(), text);
    if (bCancelRequested.load()) run.stopped = true;
    return !run.stopped;
  };
}

// The end of a run that wrote the file: checks every read and write, and either keeps the
// result or puts the original bytes back.
RunResult Conclude(Run& run, Streams& streams, std::optional<std::string> damage = {}) {
  const bool read_failed = std::ferror(streams.input.get()) != 0;
  streams.input.reset();
  const platform::Status written =
      platform::FinishWriting(std::move(streams.output), run.file.path);
  if (read_failed) return PutBack(run, "cannot read the working copy " + run.copy.path);
  if (!written) return PutBack(run, Describe(written.failure()));
  if (run.stopped) return PutBack(run, std::nullopt);
  if (damage) {
    platform::Msg("Decoding %s: %s. The bytes found were decoded; the container is kept in %s.",
                  run.file.path.c_str(), damage->c_str(), run.copy.path.c_str());
    return RunResult::kFailed;
  }
  Discard(run);
  return RunResult::kDone;
}

// Opens the file and makes its working copy; the failure is already reported when this is empty.
std::optional<Run> Prepare(const Texts& texts, const std::string& file_name, bool encoding) {
  platform::Result<platform::RegularFile> file = platform::OpenRegularFile(file_name);
  if (!file) {
    Refuse(texts, Describe(file.failure()));
    return std::nullopt;
  }
  if (encoding && file->size > kLargestPlainFile) {
    Refuse(texts, file->path + " is 4 GiB or larger, more than a container can record");
    return std::nullopt;
  }
  platform::Result<platform::FileLock> file_lock = LockForRun(*file);
  platform::Status settled = file_lock ? SettleInterruptedRuns(*file) : file_lock.failure();
  if (!settled) {
    Refuse(texts, Describe(settled.failure()));
    return std::nullopt;
  }
  platform::Result<platform::WorkingCopy> copy = platform::MakeWorkingCopy(*file);
  if (!copy) {
    Refuse(texts, Describe(copy.failure()));
    return std::nullopt;
  }
  platform::FileLock copy_lock = LockWorkingCopy(*copy);
  return Run{texts, std::move(*file_lock), std::move(*file), std::move(*copy),
             std::move(copy_lock)};
}

RunResult EncodeFile(const std::string& file_name, DesHeader& header, const Password& password) {
  std::optional<Run> run = Prepare(kEncodeTexts, file_name, /*encoding=*/true);
  if (!run) return RunResult::kFailed;
  // The length recorded is that of the bytes actually copied, which is what gets encoded.
  if (run->copy.size > kLargestPlainFile)
    return RefuseAndDiscard(*run, run->file.path + " grew to 4 GiB or more");
  header.length = static_cast<std::uint32_t>(run->copy.size);
  DesMakeKey(password.view());
  Streams streams;
  if (auto failure = OpenWorkingCopy(*run, streams))
    return RefuseAndDiscard(*run, Describe(*failure));
  if (bCancelRequested.load()) {
    Discard(*run);
    return RunResult::kCancelled;
  }
  if (auto failed = OpenFileForWriting(*run, streams)) return *failed;
  DesEncodeStream(streams.input.get(), streams.output.get(), header, ProgressFor(*run));
  return Conclude(*run, streams);
}

RunResult DecodeFile(const std::string& file_name, const Password& password) {
  std::optional<Run> run = Prepare(kDecodeTexts, file_name, /*encoding=*/false);
  if (!run) return RunResult::kFailed;
  DesMakeKey(password.view());
  Streams streams;
  if (auto failure = OpenWorkingCopy(*run, streams))
    return RefuseAndDiscard(*run, Describe(*failure));
  DesHeader header;
  if (!DesReadHeader(streams.input.get(), header)) {
    platform::Msg("DES wrong password");
    Discard(*run);
    return RunResult::kFailed;
  }
  if (bCancelRequested.load()) {
    Discard(*run);
    return RunResult::kCancelled;
  }
  if (auto failed = OpenFileForWriting(*run, streams)) return *failed;
  DesDecodeStream(streams.input.get(), streams.output.get(), header.length, ProgressFor(*run));
  std::optional<std::string> damage;
  const off_t decoded = ::ftello(streams.output.get());
  if (!run->stopped && decoded >= 0 && static_cast<std::uint64_t>(decoded) < header.length)
    damage = "the container is damaged: it holds " + std::to_string(decoded) + " of the " +
             std::to_string(header.length) + " bytes it records";
  return Conclude(*run, streams, damage);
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
  std::string file_name;
  DesHeader header;
  TakeSelection(file_name, header);
  Password password;
  TakePassword(password);
  const RunResult result = EncodeFile(file_name, header, password);
  password.Clear();
  EndRun(kEncodeTexts, result);
}

void DES_DEC_Function() {
  platform::WorkerThreadScope thread_scope;
  std::string file_name;
  DesHeader unused_selection_header;
  TakeSelection(file_name, unused_selection_header);
  Password password;
  TakePassword(password);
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
