// A window whose status line also runs a hook, to act in the middle of a run.
#pragma once

#include <functional>
#include <string_view>

#include "platform/desktop.h"

namespace testing_support {

class HookedWindow final : public platform::Window {
 public:
  explicit HookedWindow(platform::Window& inner) : inner_(inner) {}
  void SetStatusText(std::string_view text) override {
    inner_.SetStatusText(text);
    if (hook) hook(text);
  }
  void ShowMessage(std::string_view text) override { inner_.ShowMessage(text); }
  std::function<void(std::string_view)> hook;

 private:
  platform::Window& inner_;
};

}  // namespace testing_support
