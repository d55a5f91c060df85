// The desktop program: start-up and the window settings, the main dialog with its selection,
// direction detection and Start, the About box, and the dialog as a drop target.
#pragma once

#include <cstdint>
#include <string>

#include "platform/qt/pm.h"

namespace vexlan {

// Resource and control ids.
inline constexpr pm::ULONG kMainDialogId = 256;
inline constexpr pm::ULONG kAboutDialogId = 257;
inline constexpr pm::USHORT kStartButton = 1000;
inline constexpr pm::USHORT kPasswordField = 1001;
inline constexpr pm::USHORT kVerifyField = 1002;
inline constexpr pm::USHORT kStatusLine = 1003;
inline constexpr pm::USHORT kEncodeButton = 1004;
inline constexpr pm::USHORT kDecodeButton = 1005;
inline constexpr pm::USHORT kClosingNote = 1006;
inline constexpr pm::USHORT kOpenCommand = 2001;
inline constexpr pm::USHORT kAboutCommand = 2002;
inline constexpr pm::USHORT kQuitCommand = 2003;
inline constexpr pm::USHORT kVersionText = 2101;

// Posted to the main dialog after each selection: what the detection found wrong with the file
// is said, or else a working copy that an interrupted run left beside it is named and offered to
// be put back.
inline constexpr pm::ULONG WM_SELECTIONDONE = pm::WM_USER + 1;
// Posted to the main dialog at the end of a run that took long while another window was active:
// a desktop notice says what the status line says, for the file of the run.
inline constexpr pm::ULONG WM_SHOWRUNNOTICE = pm::WM_USER + 2;

// The main dialog's frame: lower-left corner and size in screen pixels, y upwards. Stored in
// the profile as four signed 32-bit little-endian integers in this order.
struct WindowSettings {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t cx = 0;
  std::int32_t cy = 0;
};

extern WindowSettings settings;
// Whether the profile held a rectangle at start-up.
extern bool success;
// The main dialog's creation parameter: four zero bytes that live as long as the process.
extern void* pMainFormInfo;
// The selected file's base name (szFileName, the full path, is the workers').
extern std::string szName;
// 1 once a file has been selected.
extern int bInfileSelected;
// The errno of the last file call at a selection or a drop; nothing acts on it.
extern int rc;
// The main dialog while the message loop runs, else null.
extern pm::HWND hwndMain;

// Reads the saved rectangle into settings; true when the profile held one.
bool ReadSettings();
// Writes settings to the profile.
void WriteSettings();

// Loads the main dialog (hidden) with creation_parameter; null when it cannot be loaded.
pm::HWND OpenMain(pm::HWND owner, void* creation_parameter);
// WM_INITDLG of the main dialog: the menu, the icon and the first placement.
pm::MRESULT HandleMessage(pm::HWND frame, pm::HWND client, pm::ULONG msg, pm::MPARAM mp1,
                          pm::MPARAM mp2);
// Start-up from the profile read to the shown dialog; null when the dialog cannot be loaded.
pm::HWND ShowMainDialog();

// The procedures of the main dialog and of the About box.
pm::MRESULT MainDlgProc(pm::HWND hwnd, pm::ULONG msg, pm::MPARAM mp1, pm::MPARAM mp2);
pm::MRESULT AboutDlgProc(pm::HWND hwnd, pm::ULONG msg, pm::MPARAM mp1, pm::MPARAM mp2);

// The direction detection: checks and enables "encode" or "decode" for the selected file. A file
// that cannot be worked on now (none there, no regular file, one that a run holds) gets neither,
// and what the selection is to say of it is kept for WM_SELECTIONDONE.
void check_options(pm::HWND hwnd);
// Makes path the selected file, as File > Open or a drop does, and detects its direction;
// then WM_SELECTIONDONE is posted.
void SelectPath(pm::HWND hwnd, const std::string& path);
// WM_SELECTIONDONE, and Start: when an interrupted run's working copy that no run holds lies
// beside the selected file, a box names it and asks whether to put the file back; on Yes a
// worker of its own puts the file back, which is then selected again and the outcome said.
// Several such copies are named, with the command that puts one back. True when there was such
// a copy.
bool OfferRecovery(pm::HWND hwnd);

// The drop's answers to its source: a render request and the end, failed at the target.
pm::MRESULT ProcessDrop(pm::HWND hwnd, pm::DRAGINFO* info);
pm::MRESULT ProcessRendercomplete(pm::MPARAM mp1, pm::MPARAM mp2);

// SIGINT, SIGTERM or SIGHUP: the run in progress stops and puts its file back, then the
// program ends. Runs on the signal watcher's thread.
void OnStopSignal(int signal_number);
// The stop signal received, or 0.
int ReceivedSignal();
// After the loop: the line for standard error that tells how a run that had completed when the
// stop signal came left its file; empty when there is none to tell (a stopped run says so
// itself).
std::string StopOutcomeText();
// Names the main dialog while the message loop runs (null: it does not), for the signals.
void SetMainWindow(pm::HWND hwnd);

}  // namespace vexlan
