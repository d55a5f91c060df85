#include "filecrypt/idea_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <tuple>

#include "filecrypt/idea_file.h"
#include "filecrypt/idea_stream.h"
#include "filecrypt/lock_policy.h"
#include "filecrypt/recovery.h"
#include "filecrypt/texts.h"
#include "idea/idea.h"
#include "platform/files.h"
#include "platform/secret_memory.h"

namespace filecrypt {
namespace {

constexpr int kKeyStringEnd = 256;
constexpr int kWrongCharacter = 258;

// The key material of one run, in locked pages of its own that are wiped when the run ends.
struct KeyMaterial {
  UserKey userKey{};
  IdeaStream stream;
};

// The window of a run, which also counts the boxes it shows.
class CountingWindow final : public platform::Window {
 public:
  explicit CountingWindow(platform::Window* window) : window_(window) {}
  void SetStatusText(std::string_view text) override { platform::SetStatusText(window_, text); }
  void ShowMessage(std::string_view text) override {
    ++messages;
    platform::ShowMessageIn(window_, text);
  }
  std::size_t messages = 0;

 private:
  platform::Window* window_;
};

// What every refusal of a run adds: the output is as it was.
constexpr char kNothingWritten[] = "; nothing was written";

// The two files of a run, each under the run's lock while the run lasts. The output is written
// as a new file that replaces it once whole.
struct Files {
  std::string in_name, out_name;
  platform::FileLock in_lock, out_lock;
  platform::FileDescriptor in;
  std::optional<platform::Replacement> replacement;
  bool refused = false;  // nothing is run

  int output() const { return replacement ? replacement->fd() : -1; }
};

// A FIFO or a device would hold the run up or take the stream nowhere: only regular files, or a
// name that does not exist yet.
std::optional<std::string> NotARegularFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return std::nullopt;
  return path + " is not a regular file" + kNothingWritten;
}

// The run refused with text.
Files Refused(Files files, const std::string& text, platform::Window* window) {
  platform::MsgFor(window, "%s", text.c_str());
  files.refused = true;
  return files;
}

// Both directions say when a file could not be opened; the run goes on without it.
Files OpenFiles(const platform::RunServices& services, const IdeaRequest& request,
                platform::Window* window) {
  const std::string& in_name = request.input;
  const std::string& out_name = request.output;
  Files files{in_name, out_name, {}, {}, {}, {}};
  if (std::optional<std::string> refusal = IdeaRefusal(in_name, out_name))
    return Refused(std::move(files), *refusal, window);
  for (auto [path, kind, lock] :
       {std::tuple{&in_name, platform::LockKind::kShared, &files.in_lock},
        std::tuple{&out_name, platform::LockKind::kExclusive, &files.out_lock}}) {
    platform::Result<platform::FileLock> taken = LockForStream(*path, kind);
    if (!taken) return Refused(std::move(files), taken.failure().what + kNothingWritten, window);
    *lock = std::move(*taken);
  }
  files.in = platform::FileDescriptor(
      ::open(in_name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!files.in.valid()) platform::MsgFor(window, "infile not open");
  // Written whole beside it and renamed over it, the output would leave the input as it was;
  // but what the run read would be gone. Looked at again on the input opened: a name may have
  // come to lead to it meanwhile.
  if (files.in.valid() && platform::NamesFile(out_name, files.in.get()))
    return Refused(std::move(files), SameFileText(out_name, in_name) + kNothingWritten, window);
  RemoveAbandonedNewFiles(services, out_name);
  if (platform::Result<platform::Replacement> replacement =
          platform::Replacement::Begin(services, out_name))
    files.replacement.emplace(std::move(*replacement));
  if (files.output() < 0) platform::MsgFor(window, "outfile not open");
  return files;
}

// Runs the pipeline over the files; a read or a write that failed would otherwise leave a
// cut-off output that looks whole. The output replaces the file of its name only when whole.
void CryptFiles(const platform::RunServices& services, IdeaStream& stream, Files& files,
                unsigned threads) {
  if (files.refused) return;
  const IdeaFileOutcome outcome = CryptFile(services, stream, files.in.get(), files.output(),
                                            files.in_name, files.out_name, threads);
  if (!outcome.input_read) platform::MsgFor(stream.window, "infile not read completely");
  if (!outcome.output_written) platform::MsgFor(stream.window, "outfile not written completely");
  if (!outcome.input_read || !outcome.output_written || !files.replacement) return;
  if (platform::Status committed = files.replacement->Commit(); !committed)
    platform::MsgFor(stream.window, "outfile not written completely");
}

}  // namespace

std::optional<std::string> IdeaRefusal(const std::string& input, const std::string& output) {
  if (platform::SameFile(input, output)) return SameFileText(output, input) + kNothingWritten;
  for (const std::string& path : {input, output})
    if (std::optional<std::string> refusal = NotARegularFile(path)) return refusal;
  return std::nullopt;
}

void Init(UserKey& userKey) {
  userKey.fill(0);
}

int CharToInt(unsigned char character) {
  if (character == 0) return kKeyStringEnd;
  if (character >= 33 && character <= 126) return character - 33;
  return kWrongCharacter;
}

void ReadKeyString(std::string_view key_string, UserKey& userKey, platform::Window* window) {
  for (std::size_t position = 0;; ++position) {
    const int digit = CharToInt(
        position < key_string.size() ? static_cast<unsigned char>(key_string[position]) : 0);
    if (digit >= kKeyStringEnd) {
      if (digit != kKeyStringEnd) Error(window, 32, "wrong character in key string");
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

IdeaOutcome RunIdea(const platform::RunServices& services, const IdeaRequest& request) {
  const bool encoding = request.direction == IdeaDirection::kEncode;
  CountingWindow window(request.window);
  // The pipeline armed, the keys zero.
  platform::SecretBox<KeyMaterial> key_material(services.secret_pages);
  IdeaStream& stream = key_material->stream;
  stream.window = &window;
  window.SetStatusText(encoding ? "encoding" : "decoding");
  UserKey& userKey = key_material->userKey;
  Init(userKey);
  ReadKeyString(request.key_string.view(), userKey, &window);
  SetOption(encoding ? &stream.optEncrypt : &stream.optDecrypt);
  Files files = OpenFiles(services, request, &window);
  Idea_ExpandUserKey(userKey, stream.key);
  if (!encoding) Idea_InvertKey(stream.key, stream.key);
  CryptFiles(services, stream, files, request.threads);
  IdeaOutcome outcome;
  outcome.text = "finished";
  window.SetStatusText(outcome.text);
  // Every box of a run says what went wrong.
  outcome.succeeded = window.messages == 0;
  return outcome;
}

}  // namespace filecrypt
