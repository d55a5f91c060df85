#include "filecrypt/des_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <optional>

#include "des/des_bulk.h"
#include "filecrypt/chunked_file.h"
#include "filecrypt/des_container.h"
#include "filecrypt/des_file.h"
#include "filecrypt/recovery.h"
#include "filecrypt/texts.h"
#include "platform/files.h"
#include "platform/secret_memory.h"

namespace filecrypt {
namespace {

using platform::Describe;

// The run's own key, for its threads: in locked pages of its own, wiped when the run ends.
using RunKey = platform::SecretBox<des::BulkKey>;

constexpr std::uint64_t kLargestPlainFile = std::numeric_limits<std::uint32_t>::max();

struct Texts {
  const char* action;    // "Encoding"
  const char* finished;  // the final status text of a run that was done
  const char* failed;
  const char* cancelled;
  const char* left;  // of a file left as it was, already as the run would leave it
};
constexpr Texts kEncodeTexts = {"Encoding", "finished encoding", "encoding failed",
                                "encoding cancelled", "a container already"};
constexpr Texts kDecodeTexts = {"Decoding", "finished decoding", "decoding failed",
                                "decoding cancelled", "not a container"};

// What a run works with before it has its files: the request and the texts of its direction,
// and once its file is locked, its size and what the run may use.
struct Context {
  const platform::RunServices& services;
  const DesRequest& request;
  const Texts& texts;
  unsigned threads;
  std::size_t buffer_budget = kBufferBudget;
  std::uint64_t bytes = 0;

  platform::Window* window() const { return request.window; }
  bool stopped() const { return request.stop != nullptr && request.stop->load(); }
};

// The run's turn among the runs beside it (RunShare), from its admission to its end.
class Turn {
 public:
  // Admits the run of the file of size bytes: the threads and buffers it may use go into
  // context.
  Turn(Context& context, std::uint64_t size) : share_(context.request.share) {
    context.bytes = size;
    if (share_ == nullptr) return;
    allowance_ = share_->Admit(size);
    context.threads = allowance_.threads;
    context.buffer_budget = allowance_.buffer_budget;
  }
  ~Turn() {
    if (share_ != nullptr) share_->Leave(allowance_);
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  RunShare* share_;
  RunShare::Allowance allowance_;
};

// What one run owns besides the file's descriptor for writing.
struct Run {
  const Context& context;
  // Locked while it is open (one run per file), and closed last, once the copy is gone.
  platform::RegularFile file;
  platform::WorkingCopy copy;  // locked while it is open: a copy that no run holds marks an
                               // interrupted run
};

RunResult Refuse(const Context& context, const std::string& cause) {
  platform::MsgFor(context.window(), "%s failed: %s. The file is unchanged.", context.texts.action,
                   cause.c_str());
  return RunResult::kFailed;
}

// Removes the working copy of a run that left the file as it was, or that finished.
void Discard(const Run& run) {
  if (platform::Status removed =
          platform::RemoveWorkingCopy(run.context.services, run.file, run.copy);
      !removed)
    platform::MsgFor(run.context.window(), "%s.", Describe(removed.failure()).c_str());
}

RunResult RefuseAndDiscard(const Run& run, const std::string& cause) {
  Discard(run);
  return Refuse(run.context, cause);
}

// A stopped run whose file is as it was: its copy goes, and it says so, whether it had begun to
// write or not (with many files stopped at once, each one stopped is told).
RunResult Stopped(const Run& run) {
  Discard(run);
  platform::MsgFor(run.context.window(), "%s of %s was stopped. The file is unchanged.",
                   run.context.texts.action, run.file.path.c_str());
  return RunResult::kCancelled;
}

// After a failed or stopped write: the original bytes go back into the file; the working copy
// stays unless the run was stopped and the file is whole again.
RunResult PutBack(Run& run, const std::optional<std::string>& cause) {
  const platform::Status restored =
      platform::RestoreFromWorkingCopy(run.context.services, run.file, run.copy);
  const char* action = run.context.texts.action;
  platform::Window* window = run.context.window();
  if (!cause && restored) return Stopped(run);
  const std::string what = cause.value_or("the run was stopped");
  if (restored) {
    platform::MsgFor(window,
                     "%s failed: %s. The file was put back as it was; a copy of its original "
                     "bytes is kept in %s.",
                     action, what.c_str(), run.copy.path.c_str());
  } else {
    platform::MsgFor(window,
                     "%s failed: %s. The file may be incomplete (%s); its original bytes are "
                     "kept in %s.",
                     action, what.c_str(), Describe(restored.failure()).c_str(),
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

// The status line over the passes of the block loop: "%d %% done" at every 200th pass, set
// only when the text changes.
DesPassProgress ProgressFor(platform::Window* window, std::uint32_t length) {
  struct Shown {
    std::uint64_t passes = 0;
    int percent = -1;
  };
  return [window, length, shown = Shown{}](std::uint64_t passes) mutable {
    for (std::uint64_t at = (shown.passes / kDesProgressInterval + 1) * kDesProgressInterval;
         at <= passes; at += kDesProgressInterval) {
      const int percent = ProgressPercent(at, length);
      if (percent == shown.percent) {
        if (percent == 100) break;  // it stays there
        continue;
      }
      char text[32];
      std::snprintf(text, sizeof text, "%d %% done", percent);
      platform::SetStatusText(window, text);
      shown.percent = percent;
    }
    shown.passes = std::max(shown.passes, passes);
  };
}

// The status line while the working copy is made: "copying %d %%" whenever the share copied
// changes, until the copy is whole.
platform::CopyProgress CopyProgressFor(platform::Window* window) {
  return [window, shown = -1](std::uint64_t copied, std::uint64_t size) mutable {
    if (copied >= size) return;
    const int percent = static_cast<int>(copied * 100 / size);
    if (percent == shown) return;
    char text[32];
    std::snprintf(text, sizeof text, "copying %d %%", percent);
    platform::SetStatusText(window, text);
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
  files.cancel = run.context.request.stop;
  files.threads = run.context.threads;
  files.buffer_budget = run.context.buffer_budget;
  return files;
}

// The file, which the run's writes leave size bytes long, is now bytes long instead: another
// program cut it or wrote to it meanwhile. Nothing when the two agree.
std::optional<std::string> SizeChanged(const std::string& path, std::uint64_t now,
                                       std::uint64_t size) {
  if (now < size)
    return path + " was cut to " + std::to_string(now) + " bytes by another program meanwhile";
  if (now > size)
    return path + " grew to " + std::to_string(now) +
           " bytes meanwhile: another program wrote to it";
  return std::nullopt;
}

// What another program did to the file while the run wrote it (the locks are advisory and
// cannot keep it away), as far as the run can see: the name leads to another file, or the file
// does not have the size that the run's writes leave (size: before the result is cut to its
// length, the larger of the two). Nothing when the file is as the run left it.
std::optional<std::string> ChangedMeanwhile(const Run& run, int output,
                                            std::optional<std::uint64_t> size) {
  const std::string& path = run.file.path;
  struct stat named {};
  if (::fstatat(run.file.directory.fd.get(), run.file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) !=
          0 ||
      named.st_dev != run.file.device || named.st_ino != run.file.inode)
    return path +
           " was replaced by another file meanwhile (another program saved it, say); the file "
           "now under its name was left as it is";
  if (!size) return std::nullopt;
  struct stat status {};
  if (::fstat(output, &status) != 0) return "cannot read what " + path + " holds now";
  return SizeChanged(path, static_cast<std::uint64_t>(status.st_size), *size);
}

// A container just written and synced, as it holds it: its header, and no stretch that was
// never written (a hole) where another program cut the file and later blocks made it long
// again. Enciphered blocks never leave a hole, whatever the file system.
std::optional<std::string> ContainerCutMeanwhile(const Run& run, const DesHeader& header,
                                                 std::uint64_t length) {
  // Through the descriptor the run read the file by: the one it wrote by may be write-only.
  const int fd = run.file.fd.get();
  std::array<std::uint8_t, kDesHeaderSize> stored{};
  const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
  if (!platform::ReadWhole(fd, stored, 0) || stored != SerializeDesHeader(header) ||
      (hole >= 0 && static_cast<std::uint64_t>(hole) < length))
    return "a part of " + run.file.path + " was cut away by another program meanwhile";
  return std::nullopt;
}

// A run that saw another program change the file: the file stays as it is now, and so does
// the working copy with the bytes it had before the run.
RunResult KeepBoth(const Run& run, const std::string& change) {
  platform::MsgFor(run.context.window(),
                   "%s failed: %s. Nothing was removed: the bytes the file had before the run "
                   "are kept in %s.",
                   run.context.texts.action, change.c_str(), run.copy.path.c_str());
  return RunResult::kFailed;
}

// The end of a run that wrote the file: the result cut to its length and synced, or the
// original bytes put back. written is the header the run wrote (encoding), and size_before the
// size its writes leave before the cut.
RunResult Conclude(Run& run, int output, const DesFileOutcome& outcome, std::uint64_t size_before,
                   const DesHeader* written, std::optional<std::string> damage = {}) {
  const BlockFileOutcome& blocks = outcome.blocks;
  if (blocks.read_failure) return PutBack(run, "cannot read the working copy " + run.copy.path);
  if (blocks.write_failure) return PutBack(run, Describe(*blocks.write_failure));
  // A stop asked for while the last blocks were written still counts: the result is not yet
  // cut to length and synced, so the file can be put back.
  if (blocks.stopped || run.context.stopped()) return PutBack(run, std::nullopt);
  if (auto changed = ChangedMeanwhile(run, output, size_before)) return KeepBoth(run, *changed);
  const platform::Status finished =
      platform::FinishRewrite(run.context.services, output, outcome.output_length, run.file.path);
  if (!finished) return PutBack(run, Describe(finished.failure()));
  // Once more, synced: what changed while the result was cut and synced.
  std::optional<std::string> changed = ChangedMeanwhile(run, output, outcome.output_length);
  if (!changed && written != nullptr)
    changed = ContainerCutMeanwhile(run, *written, outcome.output_length);
  if (changed) return KeepBoth(run, *changed);
  if (damage) {
    platform::MsgFor(run.context.window(),
                     "Decoding %s: %s. The bytes found were decoded; the container is kept in %s.",
                     run.file.path.c_str(), damage->c_str(), run.copy.path.c_str());
    return RunResult::kFailed;
  }
  Discard(run);
  return RunResult::kDone;
}

// Opens and locks the file and settles the copies of interrupted runs beside it; the failure is
// already reported when this is empty.
std::optional<platform::RegularFile> OpenForRunOn(const Context& context, bool encoding) {
  platform::Result<platform::RegularFile> file = OpenForRun(context.services, context.request.file);
  if (!file) {
    Refuse(context, Describe(file.failure()));
    return std::nullopt;
  }
  if (encoding && file->size > kLargestPlainFile) {
    Refuse(context, file->path + " is 4 GiB or larger, more than a container can record");
    return std::nullopt;
  }
  if (platform::Status settled = SettleInterruptedRuns(context.services, *file); !settled) {
    Refuse(context, Describe(settled.failure()));
    return std::nullopt;
  }
  return std::move(*file);
}

// Makes the working copy of the opened file; the failure is already reported when this is empty.
std::optional<Run> CopyFor(const Context& context, platform::RegularFile file) {
  platform::Result<platform::WorkingCopy> copy = platform::MakeWorkingCopy(
      context.services, file, context.threads, CopyProgressFor(context.window()));
  if (!copy) {
    Refuse(context, Describe(copy.failure()));
    return std::nullopt;
  }
  return Run{context, std::move(file), std::move(*copy)};
}

// What the first bytes of a file say of it, once it is locked: a container or not (by the
// recognition rule), and, under the run's key, whether its header opens.
enum class Header { kNotAContainer, kRejected, kAccepted };

platform::Result<Header> ReadHeader(int fd, const std::string& path, const des::BulkKey* key,
                                    DesHeader& header) {
  std::array<std::uint8_t, kDesHeaderSize> stored{};
  platform::Result<std::size_t> read = platform::ReadAt(fd, stored, 0, path);
  if (!read) return read.failure();
  if (!IsDesContainer(std::span(stored).first(*read))) return Header::kNotAContainer;
  if (key == nullptr) return Header::kRejected;
  return DesReadHeader(std::span(stored).first(*read), header, *key) ? Header::kAccepted
                                                                     : Header::kRejected;
}

// A file already as the run would leave it: refused or passed by, as the request says; the
// result, where the run goes no further.
std::optional<RunResult> AlreadyDoneEnd(const Context& context, const std::string& text) {
  if (context.request.already_done == AlreadyDone::kSkip) return RunResult::kAlreadyDone;
  return Refuse(context, text);
}

RunResult EncodeFile(Context& context) {
  std::optional<platform::RegularFile> file = OpenForRunOn(context, /*encoding=*/true);
  if (!file) return RunResult::kFailed;
  if (context.request.already_done != AlreadyDone::kEncodeAgain) {
    DesHeader ignored;
    platform::Result<Header> first = ReadHeader(file->fd.get(), file->path, nullptr, ignored);
    if (!first) return Refuse(context, Describe(first.failure()));
    if (*first != Header::kNotAContainer)
      return *AlreadyDoneEnd(context, AlreadyAContainerText(file->path));
  }
  const Turn turn(context, file->size);
  std::optional<Run> run = CopyFor(context, std::move(*file));
  if (!run) return RunResult::kFailed;
  // The length recorded is that of the bytes actually copied, which is what gets encoded.
  if (run->copy.size > kLargestPlainFile)
    return RefuseAndDiscard(*run, run->file.path + " grew to 4 GiB or more");
  DesHeader header;
  header.length = static_cast<std::uint32_t>(run->copy.size);
  RunKey key(context.services.secret_pages);
  DesMakeKey(context.request.password.view(), key.get());
  if (context.stopped()) return Stopped(*run);
  int output = -1;
  if (auto failed = OpenFileForWriting(*run, output)) return *failed;
  const DesFileOutcome outcome =
      DesEncodeFile(context.services, FilesOf(*run, output), key.get(), header,
                    ProgressFor(context.window(), header.length));
  // Until the file was made whole for the blocks, its size was the copy's (the header makes a
  // shorter file that long): a change then would be under the blocks now.
  if (outcome.blocks.ok()) {
    std::optional<std::string> changed = ChangedMeanwhile(*run, output, std::nullopt);
    if (!changed)
      changed = SizeChanged(run->file.path, outcome.size_after_header,
                            std::max<std::uint64_t>(run->copy.size, kDesHeaderSize));
    if (changed) return KeepBoth(*run, *changed);
  }
  return Conclude(*run, output, outcome, outcome.output_length, &header);
}

RunResult DecodeFile(Context& context) {
  std::optional<platform::RegularFile> file = OpenForRunOn(context, /*encoding=*/false);
  if (!file) return RunResult::kFailed;
  DesHeader header;
  platform::Result<Header> first = ReadHeader(file->fd.get(), file->path, nullptr, header);
  if (!first) return Refuse(context, Describe(first.failure()));
  if (*first == Header::kNotAContainer)
    return *AlreadyDoneEnd(context, NotAContainerText(file->path));
  const Turn turn(context, file->size);
  RunKey key(context.services.secret_pages);
  DesMakeKey(context.request.password.view(), key.get());
  // The password is tested on the file itself before any copy is made, with nothing written.
  platform::Result<Header> accepted = ReadHeader(file->fd.get(), file->path, &key.get(), header);
  if (!accepted) return Refuse(context, Describe(accepted.failure()));
  if (*accepted != Header::kAccepted) {
    platform::MsgFor(context.window(), "%s", std::string(kWrongPassword).c_str());
    return RunResult::kFailed;
  }
  std::optional<Run> run = CopyFor(context, std::move(*file));
  if (!run) return RunResult::kFailed;
  // The bytes decoded are the copy's: its header is the one that counts.
  accepted = ReadHeader(run->copy.fd.get(), run->copy.path, &key.get(), header);
  if (!accepted) return RefuseAndDiscard(*run, Describe(accepted.failure()));
  if (*accepted != Header::kAccepted) {
    platform::MsgFor(context.window(), "%s", std::string(kWrongPassword).c_str());
    Discard(*run);
    return RunResult::kFailed;
  }
  if (context.stopped()) return Stopped(*run);
  int output = -1;
  if (auto failed = OpenFileForWriting(*run, output)) return *failed;
  const DesFileOutcome outcome =
      DesDecodeFile(context.services, FilesOf(*run, output), key.get(), header.length,
                    ProgressFor(context.window(), header.length));
  std::optional<std::string> damage;
  if (outcome.blocks.ok()) damage = DesDamage(outcome.output_length, header.length);
  // The plain bytes are fewer than the container's: its end stays until the cut.
  return Conclude(*run, output, outcome, std::max(run->copy.size, outcome.output_length), nullptr,
                  damage);
}

}  // namespace

RunOutcome RunDes(const platform::RunServices& services, const DesRequest& request) {
  const bool encoding = request.direction == DesDirection::kEncode;
  Context context{services, request, encoding ? kEncodeTexts : kDecodeTexts,
                  ThreadsFor(request.threads)};
  // At once: the working copy may take a while before the first share done.
  platform::SetStatusText(request.window, "preparing");
  RunOutcome outcome;
  outcome.result = encoding ? EncodeFile(context) : DecodeFile(context);
  outcome.bytes = context.bytes;
  switch (outcome.result) {
    case RunResult::kDone:
      outcome.text = context.texts.finished;
      break;
    case RunResult::kFailed:
      outcome.text = context.texts.failed;
      break;
    case RunResult::kCancelled:
      outcome.text = context.texts.cancelled;
      break;
    case RunResult::kAlreadyDone:
    case RunResult::kSameFile:
      outcome.text = context.texts.left;
      break;
  }
  platform::SetStatusText(request.window, outcome.text);
  return outcome;
}

int ProgressPercent(std::uint64_t passes, std::uint32_t length) {
  if (length == 0) return 100;
  return static_cast<int>(std::min<std::uint64_t>(passes * 8 * 100 / length, 100));
}

}  // namespace filecrypt
