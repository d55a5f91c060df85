// The IDEA worker entries and the key string that they turn into a 128-bit user key.
//
// An entry is a thread body: run it on a thread of its own, with filecrypt::tempHwnd set to the
// window whose status line it writes. It clears tempHwnd and then bThreadIdeaRunning at its
// end. Its state (userKey, the pipeline of idea_stream.h) is process-wide and unguarded, and
// it clears tempHwnd as the DES workers do: the starter must keep IDEA runs to one at a time
// and never beside a DES worker.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace filecrypt {

// The user key as ReadKeyString builds it, most significant word first; kept between runs.
extern std::array<std::uint16_t, 8> userKey;

// Cleared by an entry at its end; a starter may set it while an entry runs.
extern std::atomic<int> bThreadIdeaRunning;

// Sets all words of userKey to 0.
void Init();

// The digit of a key-string character: code - 33 for codes 33 to 126, 256 for the terminating
// zero, 258 for any other code.
int CharToInt(unsigned char character);

// Adds the key string to userKey as a number in base 94, first character most significant,
// modulo 2^128. The string ends at its end or at a zero byte; a character that is not allowed
// gets report 32 and ends it, the characters before it counting.
void ReadKeyString(std::string_view key_string);

// Enciphers the file in_name into the IDEA stream out_name under the key string. key_string
// must stay valid until the entry returns.
void IDEA_ENC_Function(std::string_view key_string, const std::string& in_name,
                       const std::string& out_name);

// Deciphers the IDEA stream in_name into the file out_name under the key string. A file that
// cannot be opened gets a message box ("infile not open" or "outfile not open") and the run
// goes on without it. key_string must stay valid until the entry returns.
//
// Both entries write a regular output as a new file that replaces out_name only once it is
// whole and synced: a run that fails to write, or is stopped or killed, leaves out_name as it
// was. An out_name that names the input, under any name, is refused with nothing written.
void IDEA_DEC_Function(std::string_view key_string, const std::string& in_name,
                       const std::string& out_name);

}  // namespace filecrypt
