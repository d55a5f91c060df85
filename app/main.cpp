// vexlan: the window that encrypts or decrypts one file at a time, in place, under a password.
#include <cstdio>
#include <filesystem>

#include "app/vexlan.h"
#include "filecrypt/des_workers.h"
#include "platform/stop_signals.h"

int main(int argc, char** argv) {
  using namespace pm;
  // Before any thread starts, so that every thread leaves the stop signals to the watcher.
  platform::WatchStopSignals(vexlan::OnStopSignal);
  std::unique_ptr<AnchorBlock> hab = WinInitialize(argc, argv);
  if (hab == nullptr) {
    std::fputs("vexlan: no display to show the window on; vexlan-cli works without one\n", stderr);
    return 1;
  }
  HWND hwnd = nullptr;
  {
    DesktopScope desktop;
    hwnd = vexlan::ShowMainDialog();
    if (hwnd == nullptr) return 1;
    // A file named on the command line (an "Open with" of the desktop) is selected as if
    // it had been dropped.
    if (argc > 1 && argv[1][0] != '\0')
      vexlan::SelectPath(hwnd, std::filesystem::absolute(argv[1]).string());
    vexlan::SetMainWindow(hwnd);
    if (vexlan::ReceivedSignal() != 0) vexlan::OnStopSignal(vexlan::ReceivedSignal());
    WinRunMessageLoop();
    vexlan::SetMainWindow(nullptr);
    // The loop ends only once no worker runs; should one still speak, it does so on standard
    // error instead of waiting for a box that no loop would show.
    EndMessageBoxes();
    filecrypt::WaitForDesWorkers();
  }
  WinDestroyWindow(hwnd);
  hab.reset();
  if (const int signal_number = vexlan::ReceivedSignal(); signal_number != 0)
    platform::EndBySignal(signal_number);
  return 0;
}
