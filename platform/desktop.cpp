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

}  // namespace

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
  std::string text;
  try {
    text.resize(kMessageBufferSize);
  } catch (const std::bad_alloc&) {
    return;  // nothing is shown without a buffer
  }
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(text.data(), text.size(), format, arguments);
  va_end(arguments);
  if (length < 0) return;
  text.resize(std::min<std::size_t>(static_cast<std::size_t>(length), kMessageBufferSize - 1));
  CurrentDesktop().ShowMessage(text);
}

}  // namespace platform
