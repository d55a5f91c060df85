#include "cli/cat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/options.h"
#include "filecrypt/container_read.h"

namespace cli {
namespace {

enum ExitStatus { kSuccess = 0, kFailure = 1 };

// The most that an unprivileged process may ask of a pipe by default (fs.pipe-max-size).
constexpr int kWidePipe = 1 << 20;

void Complain(const std::string& text) {
  std::fprintf(stderr, "vexlan-cli: %s\n", text.c_str());
}

// Lets a pipe hold a whole chunk of the stream decoder where the system allows, so that its
// reader is woken once a chunk rather than for every 64 KiB; a pipe several times faster.
void WidenPipe(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  if (size >= 0 && size < kWidePipe) ::fcntl(fd, F_SETPIPE_SZ, kWidePipe);
}

filecrypt::ContainerSource SourceOf(const std::string& name) {
  if (name == kStandardInput)
    return filecrypt::ContainerSource::OfStream(STDIN_FILENO, "standard input");
  return filecrypt::ContainerSource::OfFile(name);
}

// What happened to standard output, after the engine's text of what was wrong.
std::string WhatWasWritten(const filecrypt::ReadOutcome& outcome) {
  switch (outcome.result) {
    case filecrypt::ReadResult::kDamaged:
      return outcome.text + "; the bytes found were written";
    case filecrypt::ReadResult::kReadFailed:
      return outcome.text + "; the bytes before it were written";
    case filecrypt::ReadResult::kWrongPassword:
      return outcome.text;
    default:
      return outcome.text + "; nothing was written";
  }
}

}  // namespace

int RunCat(const platform::RunServices& services, std::span<const std::string> files,
           const std::vector<bool>& in_tree, unsigned threads, const PasswordSource& get_password,
           std::size_t& passed_by) {
  filecrypt::StreamSink output(services.files, STDOUT_FILENO, "standard output");
  int status = kSuccess;
  std::vector<filecrypt::ContainerSource> containers;
  for (std::size_t i = 0; i < files.size(); ++i) {
    filecrypt::ContainerSource source = SourceOf(files[i]);
    const filecrypt::ReadOutcome examined = filecrypt::ExamineContainer(source, output);
    if (examined.ok()) {
      containers.push_back(std::move(source));
    } else if (in_tree[i] && examined.result == filecrypt::ReadResult::kNotAContainer) {
      ++passed_by;
    } else {
      Complain(WhatWasWritten(examined));
      status = kFailure;
    }
  }
  if (containers.empty()) return status;
  Secret password;
  if (!get_password(password)) return kFailure;
  WidenPipe(STDOUT_FILENO);
  for (filecrypt::ContainerSource& source : containers) {
    const filecrypt::ReadOutcome outcome =
        filecrypt::ReadContainer(services, source, password.view(), output, threads);
    if (outcome.ok()) continue;
    if (outcome.result != filecrypt::ReadResult::kSinkFailed) {
      Complain(WhatWasWritten(outcome));
      status = kFailure;
      continue;
    }
    // Standard output takes no more: a reader that went away (| head) ends it quietly.
    if (outcome.sink_failure->error != EPIPE) {
      Complain(platform::Describe(*outcome.sink_failure));
      status = kFailure;
    }
    break;
  }
  return status;
}

int RunVerify(const platform::RunServices& services, const std::string& file, unsigned threads,
              const PasswordSource& get_password) {
  filecrypt::ContainerSource source = filecrypt::ContainerSource::OfFile(file);
  filecrypt::ComparingSink stream(STDIN_FILENO, "standard input", file);
  if (const filecrypt::ReadOutcome examined = filecrypt::ExamineContainer(source, stream);
      !examined.ok()) {
    Complain(examined.text);
    return kFailure;
  }
  Secret password;
  if (!get_password(password)) return kFailure;
  const filecrypt::ReadOutcome outcome =
      filecrypt::ReadContainer(services, source, password.view(), stream, threads);
  if (outcome.result == filecrypt::ReadResult::kSinkFailed) {
    Complain(platform::Describe(*outcome.sink_failure));
    return kFailure;
  }
  if (!outcome.ok()) {
    Complain(outcome.text);
    return kFailure;
  }
  if (const platform::Status ended = stream.End(); !ended) {
    Complain(platform::Describe(ended.failure()));
    return kFailure;
  }
  return kSuccess;
}

}  // namespace cli
