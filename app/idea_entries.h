// The window's IDEA worker entries, which nothing in the window starts: each is a thread body
// that runs the engine over an input and an output file under a key string. Run one on a
// thread of its own, with tempHwnd set to the window whose status line it writes; it clears
// tempHwnd and then bThreadIdeaRunning at its end. Since every kind of worker clears tempHwnd,
// the starter keeps IDEA runs to one at a time and never beside a DES worker.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "filecrypt/idea_run.h"

namespace vexlan {

// Cleared by an entry at its end; a starter may set it while an entry runs.
extern std::atomic<int> bThreadIdeaRunning;

// Enciphers the file in_name into the IDEA stream out_name under the key string; key_string
// must stay valid until the entry returns. The output is written as RunIdea writes it.
void IDEA_ENC_Function(std::string_view key_string, const std::string& in_name,
                       const std::string& out_name);

// Deciphers the IDEA stream in_name into the file out_name in the same way.
void IDEA_DEC_Function(std::string_view key_string, const std::string& in_name,
                       const std::string& out_name);

}  // namespace vexlan
