#include "cli/cat.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "des/des_bulk.h"
#include "filecrypt/chunked_file.h"
#include "filecrypt/des_container.h"
#include "filecrypt/des_reader.h"
#include "filecrypt/recovery.h"
#include "platform/secret_memory.h"

namespace cli {
namespace {

enum ExitStatus { kSuccess = 0, kFailure = 1 };

constexpr char kOutputName[] = "standard output";
// The most that an unprivileged process may ask of a pipe by default (fs.pipe-max-size).
constexpr int kWidePipe = 1 << 20;

void Complain(const std::string& text) {
  std::fprintf(stderr, "vexlan-cli: %s\n", text.c_str());
}

// A container open under the reader's lock, with its first bytes.
struct Container {
  filecrypt::ReadableFile readable;
  std::array<std::uint8_t, filecrypt::kDesHeaderSize> first_bytes{};
  std::size_t first_count = 0;  // of them, those the file holds
};

// Opens the file at path under the reader's lock, where it is a container by the recognition
// rule; the cause already told when it is not there.
std::optional<Container> OpenContainer(const std::string& path) {
  platform::Result<filecrypt::ReadableFile> readable = filecrypt::OpenForReading(path);
  if (!readable) {
    Complain(path + ": " + platform::Describe(readable.failure()) + "; nothing was written");
    return std::nullopt;
  }
  Container container{std::move(*readable)};
  const platform::RegularFile& file = container.readable.file;
  platform::Result<std::size_t> read =
      platform::ReadAt(file.fd.get(), container.first_bytes, 0, file.path);
  if (!read) {
    Complain(path + ": " + platform::Describe(read.failure()) + "; nothing was written");
    return std::nullopt;
  }
  container.first_count = *read;
  if (!filecrypt::IsDesContainer(
          std::span<const std::uint8_t>(container.first_bytes.data(), container.first_count))) {
    Complain(path + ": not a container; nothing was written");
    return std::nullopt;
  }
  return container;
}

// Lets a pipe hold a whole chunk of the stream decoder where the system allows, so that its
// reader is woken once a chunk rather than for every 64 KiB; a pipe several times faster.
void WidenPipe(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  if (size >= 0 && size < kWidePipe) ::fcntl(fd, F_SETPIPE_SZ, kWidePipe);
}

// The key of the run, for its threads: made in place in locked pages of its own, and wiped with
// them when it goes.
using RunKey = platform::SecretBox<des::BulkKey>;

enum class Written {
  kWhole,         // every plain byte the container records
  kFailed,        // not all of them, or none; the cause told
  kOutputFailed,  // standard output took no more; the cause told
  kOutputClosed,  // its reader went away
};

Written WriteOut(const std::string& path, const des::BulkKey& key, unsigned threads) {
  std::optional<Container> container = OpenContainer(path);
  if (!container) return Written::kFailed;
  filecrypt::DesHeader header;
  if (container->first_count != filecrypt::kDesHeaderSize ||
      !filecrypt::DesCheckHeader(container->first_bytes, header, key)) {
    Complain(path + ": DES wrong password");
    return Written::kFailed;
  }
  const platform::RegularFile& file = container->readable.file;
  filecrypt::DesStreamJob job;
  job.input_fd = file.fd.get();
  job.input_size = file.size;
  job.input_name = file.path;
  job.length = header.length;
  filecrypt::StreamSink output(STDOUT_FILENO, kOutputName);
  job.sink = &output;
  job.threads = threads;
  const filecrypt::DesStreamOutcome outcome = filecrypt::DesDecodeToStream(key, job);
  if (outcome.output_closed) return Written::kOutputClosed;
  if (outcome.write_failure) {
    Complain(platform::Describe(*outcome.write_failure));
    return Written::kOutputFailed;
  }
  if (outcome.read_failure) {
    Complain(path + ": " + platform::Describe(*outcome.read_failure) +
             "; the bytes before it were written");
    return Written::kFailed;
  }
  if (std::optional<std::string> damage =
          filecrypt::DesDamage(outcome.output_written, job.length)) {
    Complain(path + ": " + *damage + "; the bytes found were written");
    return Written::kFailed;
  }
  return Written::kWhole;
}

}  // namespace

int RunCat(const Command& command, const PasswordSource& get_password) {
  // A reader that goes away (| head) shows as EPIPE on a write, which ends the run quietly.
  ::signal(SIGPIPE, SIG_IGN);
  int status = kSuccess;
  std::vector<std::string> containers;
  for (const std::string& path : command.files) {
    if (OpenContainer(path))
      containers.push_back(path);
    else
      status = kFailure;
  }
  if (containers.empty()) return status;
  Secret password;
  if (!get_password(password)) return kFailure;
  RunKey key;
  filecrypt::DesMakeRunKey(password.view(), key.get());
  password.Clear();
  WidenPipe(STDOUT_FILENO);
  for (const std::string& path : containers) {
    const Written written = WriteOut(path, key.get(), command.jobs.value_or(0));
    if (written == Written::kOutputClosed) break;
    if (written != Written::kWhole) status = kFailure;
    if (written == Written::kOutputFailed) break;
  }
  return status;
}

}  // namespace cli
