// The IDEA stream: the input in 8-byte blocks, the last one filled up with zero bytes, each
// enciphered by itself, then one enciphered block holding the input's length in bits. No
// header. In a stream each word is two bytes, high byte first.
//
// The state is process-wide and unguarded: at most one run, encoding or decoding, may be in
// progress in the process at a time, and the whole run happens on one thread. A failed check
// is reported through Error and the run goes on.
//
// A run: open inFile ("rb") and outFile ("wb"), put the schedule into key (expanded for
// encoding, inverted for decoding), arm the input buffer (inBufLen = inBufPos =
// kIdeaBufferSize), set inputLen to 0, set exactly one of optEncrypt and optDecrypt with
// SetOption, then call CryptData. It closes outFile but not inFile. A stream that failed to
// open (null) reads as an empty input and takes no bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "idea/idea.h"

namespace filecrypt {

inline constexpr std::int32_t kIdeaBufferSize = 8192;

extern std::array<std::uint8_t, kIdeaBufferSize> inBuf;
extern std::int32_t inBufLen;   // bytes that the last read put into inBuf; 8192 at start
extern std::int32_t inBufPos;   // offset of the next block to hand out; 8192 at start
extern std::uint32_t inputLen;  // input bytes handed out so far, zero fill not counted
extern std::array<std::uint8_t, kIdeaBufferSize> outBuf;
extern std::int32_t outBufLen;  // bytes waiting in outBuf
extern std::FILE* inFile;
extern std::FILE* outFile;
extern std::array<std::uint16_t, 52> key;  // the schedule in use; its direction decides the run's
extern int optEncrypt;
extern int optDecrypt;
// Set when a write to outFile or its close fails, so that the run can say the output is not
// whole; cleared by the entries before every run.
extern bool outputFailed;

// Hands out the next input block: returns 8, the real bytes (1 to 7) of a zero-filled last
// block, or 0 at the end of the input, when the block is left untouched.
int GetData(IdeaBlock block);

// Appends the first count (1 to 8) bytes of the block's stream form to the output.
void PutData(IdeaConstBlock block, int count);

// Writes what is left in outBuf and closes outFile.
void CloseOutput();

// Enciphers the block in place under key.
void EncryptData(IdeaBlock block);

// Deciphers the block in place under key, which then holds the inverted schedule.
void DecryptData(IdeaBlock block);

// Builds the length block of an input of length bytes: its bit count as 64 bits in four words.
void PlainLenToData(std::uint32_t length, IdeaBlock block);

// Checks a deciphered block as a length block (report 0 when it is not one) and stores the
// byte length that it records, cut to 32 bits, in either case.
void DataToPlainLen(IdeaConstBlock block, std::uint32_t& length);

// Runs one encoding or decoding from inFile to outFile, by optEncrypt and optDecrypt.
void CryptData();

// Sets the flag to 1.
void SetOption(int* flag);

// Clears the schedule in key and both buffers, once a run is over.
void WipeStreamState();

// Shows "error <number> in idea: <text>" and a line feed in a message box and returns once it is
// dismissed.
void Error(int number, std::string_view text);

}  // namespace filecrypt
