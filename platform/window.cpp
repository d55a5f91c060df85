#include "platform/window.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace platform {
namespace {

constexpr std::size_t kMessageBufferSize = 1024;

}  // namespace

void SetStatusText(Window* window, std::string_view text) {
  if (window != nullptr) window->SetStatusText(text);
}

void ShowMessageIn(Window* window, std::string_view text) {
  if (window != nullptr)
    window->ShowMessage(text);
  else
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

bool FormatMessageText(std::string& text, const char* format, va_list arguments) {
  try {
    text.resize(kMessageBufferSize);
  } catch (const std::bad_alloc&) {
    return false;  // nothing is shown without a buffer
  }
  const int length = std::vsnprintf(text.data(), text.size(), format, arguments);
  if (length < 0) return false;
  text.resize(std::min<std::size_t>(static_cast<std::size_t>(length), kMessageBufferSize - 1));
  return true;
}

void MsgFor(Window* window, const char* format, ...) {
  std::string text;
  va_list arguments;
  va_start(arguments, format);
  const bool formatted = FormatMessageText(text, format, arguments);
  va_end(arguments);
  if (formatted) ShowMessageIn(window, text);
}

}  // namespace platform
