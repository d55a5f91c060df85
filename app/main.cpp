// vexlan: the window that encrypts or decrypts one file at a time, in place, under a password.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/des_workers.h"
#include "app/vexlan.h"
#include "platform/qt/back_end.h"
#include "platform/stop_signals.h"
#include "vexlan_version.h"

namespace {

constexpr char kUsage[] =
    "Usage: vexlan [FILE]\n"
    "\n"
    "Shows the window that encrypts or decrypts one file at a time, in place, under a\n"
    "password. FILE, when given, is selected as if it had been dropped on the window.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "  --         end of options: the argument after it is a file name\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace pm;
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (first == "--version") {
    std::printf("vexlan (Vexlan %s)\n", VEXLAN_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (first.starts_with("-") && first != "--") {
    std::fprintf(stderr, "vexlan: unknown option '%s'\nTry 'vexlan --help'.\n", argv[1]);
    return 2;
  }
  const char* file =
      first == "--" ? (argc > 2 ? argv[2] : nullptr) : (argc > 1 ? argv[1] : nullptr);
  // Before any thread starts, so that every thread leaves the stop signals to the watcher.
  platform::WatchStopSignals(vexlan::OnStopSignal);
  QtWindowSystem window_system;
  std::unique_ptr<AnchorBlock> hab = WinInitialize(argc, argv, window_system);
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
    if (file != nullptr && file[0] != '\0')
      vexlan::SelectPath(hwnd, std::filesystem::absolute(file).string());
    vexlan::SetMainWindow(hwnd);
    if (vexlan::ReceivedSignal() != 0) vexlan::OnStopSignal(vexlan::ReceivedSignal());
    WinRunMessageLoop();
    vexlan::SetMainWindow(nullptr);
    // The loop ends only once no worker runs; should one still speak, it does so on standard
    // error instead of waiting for a box that no loop would show.
    EndMessageBoxes();
    vexlan::WaitForDesWorkers();
  }
  WinDestroyWindow(hwnd);
  hab.reset();
  if (const int signal_number = vexlan::ReceivedSignal(); signal_number != 0) {
    // No window is left to show how the file was left: the terminal is told.
    if (const std::string told = vexlan::StopOutcomeText(); !told.empty())
      std::fprintf(stderr, "vexlan: %s\n", told.c_str());
    platform::EndBySignal(signal_number, &vexlan::pRunServices.load()->stop_cleanups);
  }
  return 0;
}
