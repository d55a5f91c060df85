// The IDEA key string reader: the key is the string's number in base 94 modulo 2^128, up to
// its end, a zero byte or the first character that is not allowed, which alone is reported.
#include "filecrypt/idea_run.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view key_string(reinterpret_cast<const char*>(data), size);
  unsigned __int128 expected = 0;
  bool wrong_character = false;
  for (unsigned char c : key_string) {
    if (c == 0) break;
    if (c < 33 || c > 126) {
      wrong_character = true;
      break;
    }
    expected = expected * 94 + (c - 33);
  }

  fuzzing::CountingWindow reports;
  filecrypt::UserKey user_key;
  filecrypt::Init(user_key);
  filecrypt::ReadKeyString(key_string, user_key, &reports);
  for (int word = 7; word >= 0; --word) {
    FUZZ_CHECK(user_key[static_cast<std::size_t>(word)] == static_cast<std::uint16_t>(expected));
    expected >>= 16;
  }
  FUZZ_CHECK(reports.count == (wrong_character ? 1 : 0));
  FUZZ_CHECK(!wrong_character ||
             reports.last == "error 32 in idea: wrong character in key string\n");
  return 0;
}
