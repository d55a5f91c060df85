/*
 * Routes formatted messages to a given window, or else to the process-wide desktop. That desktop
 * is an atomic pointer which starts at a static fallback and returns to it on null, so callers can
 * dereference it without a check. A window without a message box of its own passes its messages on
 * to the same desktop.
 */
#include "platform/desktop.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

namespace platform {
namespace {

// Used until a back end is installed, so that no message is ever dropped.
class StandardErrorDesktop final : public Desktop {
 public:
  void ShowMessage(std::string_view text) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
};

StandardErrorDesktop fallback_desktop;
std::atomic<Desktop*> current_desktop{&fallback_desktop};

constexpr std::size_t kMessageBufferSize = 1024;

// Only the first allocation can fail: the later resize never grows the string.
void ShowFormatted(Window* window, const char* format, va_list arguments) {
  std::string text;
  try {
    text.resize(kMessageBufferSize);
  } catch (const std::bad_alloc&) {
    return;  // nothing is shown without a buffer
  }
  const int length = std::vsnprintf(text.data(), text.size(), format, arguments);
  if (length < 0) return;
  // vsnprintf returns the length the whole text would have had, so a 3000-character message is cut
  // to 1023 here, while a 10-character one loses the unused rest of the buffer.
  text.resize(std::min<std::size_t>(static_cast<std::size_t>(length), kMessageBufferSize - 1));
  if (window != nullptr)
    window->ShowMessage(text);
  else
    CurrentDesktop().ShowMessage(text);
}

}  // namespace

void Window::ShowMessage(std::string_view text) {
  CurrentDesktop().ShowMessage(text);
}

void SetDesktop(Desktop* desktop) {
  current_desktop.store(desktop != nullptr ? desktop : &fallback_desktop);
}

Desktop& CurrentDesktop() {
  return *current_desktop.load();
}

void SetStatusText(Window* window, std::string_view text) {
  if (window != nullptr) window->SetStatusText(text);
}

void Msg(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  ShowFormatted(nullptr, format, arguments);
  va_end(arguments);
}

void MsgFor(Window* window, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  ShowFormatted(window, format, arguments);
  va_end(arguments);
}

}  // namespace platform
