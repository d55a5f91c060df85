// The IDEA stream: the input in 8-byte blocks, the last one filled up with zero bytes, each
// enciphered by itself, then one enciphered block holding the input's length in bits. No
// header. In a stream each word is two bytes, high byte first.
//
// One run's pipeline is an IdeaStream, a value of its own: its buffers, its two streams, its
// schedule, its direction and the window its reports go to. The whole run happens on one thread.
// A failed check is reported through Error and the run goes on.
//
// A run: a fresh IdeaStream (its input buffer armed, inputLen 0), inFile opened "rb" and outFile
// "wb", the schedule put into key (expanded for encoding, inverted for decoding), exactly one of
// optEncrypt and optDecrypt set with SetOption, then CryptData. It closes outFile but not inFile.
// A stream that failed to open (null) reads as an empty input and takes no bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "idea/idea.h"
#include "platform/window.h"

namespace filecrypt {

inline constexpr std::int32_t kIdeaBufferSize = 8192;

// Plain values and pointers only: wiping the object wipes every byte and key of a run.
struct IdeaStream {
  std::array<std::uint8_t, kIdeaBufferSize> inBuf{};
  std::int32_t inBufLen = kIdeaBufferSize;  // bytes that the last read put into inBuf
  std::int32_t inBufPos = kIdeaBufferSize;  // offset of the next block to hand out
  std::uint32_t inputLen = 0;               // input bytes handed out so far, zero fill not counted
  std::array<std::uint8_t, kIdeaBufferSize> outBuf{};
  std::int32_t outBufLen = 0;  // bytes waiting in outBuf
  std::FILE* inFile = nullptr;
  std::FILE* outFile = nullptr;
  std::array<std::uint16_t, 52> key{};  // the schedule in use; its direction decides the run's
  int optEncrypt = 0;
  int optDecrypt = 0;
  // Set when a write to outFile or its close fails, so that the run can say the output is not
  // whole.
  bool outputFailed = false;
  // Where the reports go (null: standard error).
  platform::Window* window = nullptr;

  // Hands out the next input block: returns 8, the real bytes (1 to 7) of a zero-filled last
  // block, or 0 at the end of the input, when the block is left untouched.
  int GetData(IdeaBlock block);

  // Appends the first count (1 to 8) bytes of the block's stream form to the output.
  void PutData(IdeaConstBlock block, int count);

  // Writes what is left in outBuf and closes outFile.
  void CloseOutput();

  // Enciphers the block in place under key.
  void EncryptData(IdeaBlock block) const;

  // Deciphers the block in place under key, which then holds the inverted schedule.
  void DecryptData(IdeaBlock block) const;

  // Checks a deciphered block as a length block (report 0 when it is not one) and stores the
  // byte length that it records, cut to 32 bits, in either case.
  void DataToPlainLen(IdeaConstBlock block, std::uint32_t& length) const;

  // Runs one encoding or decoding from inFile to outFile, by optEncrypt and optDecrypt.
  void CryptData();

  // Reports a failed check in window's box, as the free Error does.
  void Error(int number, std::string_view text) const;
};

// Builds the length block of an input of length bytes: its bit count as 64 bits in four words.
void PlainLenToData(std::uint32_t length, IdeaBlock block);

// Sets the flag to 1.
void SetOption(int* flag);

// Shows "error <number> in idea: <text>" and a line feed in window's message box (the
// standard error when it is null) and returns once it is dismissed.
void Error(platform::Window* window, int number, std::string_view text);

}  // namespace filecrypt
