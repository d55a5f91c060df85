// The main of the window's tests that need nothing but the window layer, on Qt's offscreen
// platform unless the environment names another.
#include <stdlib.h>

#include <memory>

#include <gtest/gtest.h>

#include "platform/qt/back_end.h"
#include "window_system_double.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing_support::WindowSystemDouble& window_system = testing_support::TheWindowSystem();
  std::unique_ptr<pm::AnchorBlock> hab =
      pm::WinInitialize(argc, argv, window_system, &window_system);
  if (hab == nullptr) return 1;
  return RUN_ALL_TESTS();
}
