// One IDEA run as a value, and the key string that it turns into a 128-bit user key. A request
// names the input and the output file, the direction, the key string, where the run's texts go
// and how many threads it may use; RunIdea does the run on the calling thread. The run holds its
// user key, schedule and buffers in memory of its own, so that runs may go at once on different
// threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codepage850.h"
#include "platform/run_services.h"
#include "platform/window.h"

namespace filecrypt {

// A user key, most significant word first.
using UserKey = std::array<std::uint16_t, 8>;

// Sets all words of userKey to 0.
void Init(UserKey& userKey);

// The digit of a key-string character: code - 33 for codes 33 to 126, 256 for the terminating
// zero, 258 for any other code.
int CharToInt(unsigned char character);

// Adds the key string to userKey as a number in base 94, first character most significant,
// modulo 2^128. The string ends at its end or at a zero byte; a character that is not allowed
// gets report 32 (in window's box, on standard error when it is null) and ends it, the characters
// before it counting.
void ReadKeyString(std::string_view key_string, UserKey& userKey, platform::Window* window);

enum class IdeaDirection { kEncode, kDecode };

struct IdeaRequest {
  std::string input;   // never changed
  std::string output;  // replaced whole by the run's output
  IdeaDirection direction = IdeaDirection::kEncode;
  platform::PasswordBuffer key_string;
  // The status texts and the messages of the run; null shows no status and puts the messages on
  // standard error.
  platform::Window* window = nullptr;
  unsigned threads = 0;  // the threads that work the blocks; 0: one for each processor
};

struct IdeaOutcome {
  // Nothing went wrong: no report, and no file that it refused or could not open, read or write
  // whole, each of which it says in a box.
  bool succeeded = false;
  std::string text;  // its last status text, "finished"
};

// Why a run from input into output is refused, before anything is opened or asked for: the
// output is the input under any name, or either is there and is not a regular file (a FIFO
// would hold the run up, a device take the stream nowhere). None when it may run. The run
// refuses the same.
std::optional<std::string> IdeaRefusal(const std::string& input, const std::string& output);

// Runs the request: the status text "encoding" or "decoding", the key string read, the files
// locked and opened, the stream written, and "finished", whatever the run reported on the way.
// What IdeaRefusal refuses is refused with nothing written, and so is a file that another run
// works on (the input is locked shared, the output exclusively, as long as the run lasts). A
// file that cannot be opened gets a message box ("infile not open" or "outfile not open") and
// the run goes on without it. The output is written as a new file that replaces it only once it
// is whole and synced: a run that fails to write, or is stopped or killed, leaves it as it was.
// What the run uses from outside it, it takes from services.
IdeaOutcome RunIdea(const platform::RunServices& services, const IdeaRequest& request);

}  // namespace filecrypt
