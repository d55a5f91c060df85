#include "platform/desktop.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace platform {
namespace {

// Used until a back end is installed, so that no message is ever dropped.
class StandardErrorDesktop final : public Desktop {
 public:
  void ShowMessage(std::string_view text) override { ShowMessageIn(nullptr, text); }
};

StandardErrorDesktop fallback_desktop;
std::atomic<Desktop*> current_desktop{&fallback_desktop};

}  // namespace

void SetDesktop(Desktop* desktop) {
  current_desktop.store(desktop != nullptr ? desktop : &fallback_desktop);
}

Desktop& CurrentDesktop() {
  return *current_desktop.load();
}

void Msg(const char* format, ...) {
  std::string text;
  va_list arguments;
  va_start(arguments, format);
  const bool formatted = FormatMessageText(text, format, arguments);
  va_end(arguments);
  if (formatted) CurrentDesktop().ShowMessage(text);
}

}  // namespace platform
