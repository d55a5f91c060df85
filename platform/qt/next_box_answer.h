// For tests: the answer that the next message box or file dialog gets instead of the user's,
// since both would wait for a person. Each hook answers once and is gone. The one test hook that
// the window layer keeps.
#pragma once

#include <functional>
#include <string>

namespace pm {

struct BoxRequest {
  enum class Kind { kMessage, kQuestion, kFileOpen } kind;  // kQuestion: Yes or No
  std::string title;
  std::string text;  // the message, or the file dialog's initial name
};
struct BoxAnswer {
  bool confirmed = true;  // OK, Yes, or the file dialog confirmed
  std::string path;       // the file chosen
};
void SetNextBoxAnswer(std::function<BoxAnswer(const BoxRequest&)> hook);

}  // namespace pm
