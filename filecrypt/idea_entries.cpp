#include "filecrypt/idea_entries.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <optional>

#include "filecrypt/idea_file.h"
#include "filecrypt/idea_stream.h"
#include "filecrypt/recovery.h"
#include "filecrypt/shared_state.h"
#include "idea/idea.h"
#include "platform/desktop.h"
#include "platform/files.h"

namespace filecrypt {

std::array<std::uint16_t, 8> userKey{};
std::atomic<int> bThreadIdeaRunning{0};

namespace {

constexpr int kKeyStringEnd = 256;
constexpr int kWrongCharacter = 258;

// Arms the input buffer, so that the next block request reads, and clears the direction.
void MakeReady() {
  inputLen = 0;
  optEncrypt = 0;
  optDecrypt = 0;
  inBufLen = kIdeaBufferSize;
  inBufPos = kIdeaBufferSize;
  outputFailed = false;
}

// The two files of a run. A regular output (or one that does not exist yet) is written as a new
// file that replaces it once whole; anything else that has the name, a device say, is written
// as it is.
struct Files {
  std::string in_name, out_name;
  platform::FileDescriptor in, out;
  std::optional<platform::Replacement> replacement;
  bool refused = false;  // the output is the input: nothing is run

  int output() const { return replacement ? replacement->fd() : out.get(); }
};

bool IsOtherThanARegularFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

// Both entries say when a file could not be opened; the run goes on without it.
Files OpenFiles(const std::string& in_name, const std::string& out_name) {
  Files files{in_name,
              out_name,
              platform::FileDescriptor(::open(in_name.c_str(), O_RDONLY | O_CLOEXEC)),
              {},
              {}};
  if (!files.in.valid()) platform::Msg("infile not open");
  // Written whole beside it and renamed over it, the output would leave the input as it was;
  // but what the run read would be gone.
  if (files.in.valid() && platform::NamesFile(out_name, files.in.get())) {
    platform::Msg("%s is the same file as %s; nothing was written", out_name.c_str(),
                  in_name.c_str());
    files.refused = true;
    return files;
  }
  RemoveAbandonedNewFiles(out_name);
  if (IsOtherThanARegularFile(out_name)) {
    files.out = platform::FileDescriptor(::open(out_name.c_str(), O_WRONLY | O_CLOEXEC));
  } else if (platform::Result<platform::Replacement> replacement =
                 platform::Replacement::Begin(out_name)) {
    files.replacement.emplace(std::move(*replacement));
  }
  if (files.output() < 0) platform::Msg("outfile not open");
  return files;
}

// Runs the pipeline over the files; a read or a write that failed would otherwise leave a
// cut-off output that looks whole. The output replaces the file of its name only when whole.
void CryptFiles(Files& files) {
  if (files.refused) return;
  const IdeaFileOutcome outcome =
      CryptFile(files.in.get(), files.output(), files.in_name, files.out_name);
  if (!outcome.input_read) platform::Msg("infile not read completely");
  if (!outcome.output_written) platform::Msg("outfile not written completely");
  if (!outcome.input_read || !outcome.output_written || !files.replacement) return;
  if (platform::Status committed = files.replacement->Commit(); !committed)
    platform::Msg("outfile not written completely");
}

// The end of every run, whatever it reported: the key material goes.
void Finish() {
  explicit_bzero(userKey.data(), sizeof userKey);
  WipeStreamState();
  platform::SetStatusText(tempHwnd.load(), "finished");
  tempHwnd.store(nullptr);
  bThreadIdeaRunning.store(0);
}

}  // namespace

void Init() {
  userKey.fill(0);
}

int CharToInt(unsigned char character) {
  if (character == 0) return kKeyStringEnd;
  if (character >= 33 && character <= 126) return character - 33;
  return kWrongCharacter;
}

void ReadKeyString(std::string_view key_string) {
  for (std::size_t position = 0;; ++position) {
    const int digit = CharToInt(
        position < key_string.size() ? static_cast<unsigned char>(key_string[position]) : 0);
    if (digit >= kKeyStringEnd) {
      if (digit != kKeyStringEnd) Error(32, "wrong character in key string");
      return;
    }
    std::uint32_t carry = static_cast<std::uint32_t>(digit);
    for (int i = 7; i >= 0; --i) {
      const std::uint32_t t = userKey[i] * 94u + carry;
      userKey[i] = static_cast<std::uint16_t>(t);
      carry = t >> 16;
    }
    // What is carried out of word 0 is dropped: the key is the number modulo 2^128.
  }
}

void IDEA_ENC_Function(std::string_view key_string, const std::string& in_name,
                       const std::string& out_name) {
  platform::WorkerThreadScope thread_scope;
  ProtectKeyMaterial();
  MakeReady();
  platform::SetStatusText(tempHwnd.load(), "encoding");
  Init();
  ReadKeyString(key_string);
  SetOption(&optEncrypt);
  Files files = OpenFiles(in_name, out_name);
  Idea_ExpandUserKey(userKey, key);
  CryptFiles(files);
  Finish();
}

void IDEA_DEC_Function(std::string_view key_string, const std::string& in_name,
                       const std::string& out_name) {
  platform::WorkerThreadScope thread_scope;
  ProtectKeyMaterial();
  MakeReady();
  platform::SetStatusText(tempHwnd.load(), "decoding");
  Init();
  ReadKeyString(key_string);
  SetOption(&optDecrypt);
  Files files = OpenFiles(in_name, out_name);
  Idea_ExpandUserKey(userKey, key);
  Idea_InvertKey(key, key);
  CryptFiles(files);
  Finish();
}

}  // namespace filecrypt
