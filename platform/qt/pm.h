// The window layer: the window operations that the dialog code uses, under the names, message
// numbers, ids and flags of the window system the program was first written for, over Qt
// Widgets. Screen coordinates have their origin at the lower-left corner of the screen, y
// growing upwards; dialog templates give theirs in dialog units.
//
// Everything here runs on the GUI thread, except where a comment says otherwise. This header
// includes no Qt header, so that the dialog code compiles fast. How the Qt back end is brought
// up and down is in back_end.h; the tests' answer to the next box, in next_box_answer.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace platform {
class Window;
}

namespace pm {

using HWND = QWidget*;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using USHORT = std::uint16_t;
using MPARAM = std::uintptr_t;
using MRESULT = std::uintptr_t;
using HPOINTER = std::uintptr_t;
using PFNWP = MRESULT (*)(HWND window, ULONG message, MPARAM mp1, MPARAM mp2);

inline const HWND NULLHANDLE = nullptr;
inline const HWND HWND_DESKTOP = nullptr;
inline const HWND HWND_TOP = nullptr;

// Messages.
inline constexpr ULONG WM_COMMAND = 0x0020;
inline constexpr ULONG WM_TIMER = 0x0024;
inline constexpr ULONG WM_CLOSE = 0x0029;
inline constexpr ULONG WM_QUIT = 0x002A;
inline constexpr ULONG WM_INITMENU = 0x0033;
inline constexpr ULONG WM_INITDLG = 0x003B;
inline constexpr ULONG WM_SETICON = 0x0047;
inline constexpr ULONG BM_QUERYCHECK = 0x0124;
inline constexpr ULONG BM_SETCHECK = 0x0125;
// A worker's status text for the dialog's status line, delivered on the GUI thread: mp1 points to
// the text (a std::string_view). WinDefDlgProc shows it as it is.
inline constexpr ULONG WM_STATUSTEXT = 0x0FF0;
inline constexpr ULONG WM_USER = 0x1000;  // the first of the program's own messages
inline constexpr ULONG DM_RENDERCOMPLETE = 0x0328;
inline constexpr ULONG DM_RENDER = 0x0329;
inline constexpr ULONG DM_ENDCONVERSATION = 0x032B;
inline constexpr ULONG DM_DRAGOVER = 0x032E;
inline constexpr ULONG DM_DROP = 0x032F;

// Window ids and window words.
inline constexpr USHORT DID_OK = 1;
inline constexpr USHORT DID_CANCEL = 2;
inline constexpr USHORT FID_MENU = 0x8005;
inline constexpr int QWL_USER = 0;
inline constexpr int QWS_ID = -1;

// Window styles, frame styles and frame creation flags, as the templates give them.
inline constexpr ULONG WS_VISIBLE = 0x80000000;
inline constexpr ULONG WS_DISABLED = 0x40000000;
inline constexpr ULONG WS_TABSTOP = 0x00020000;
inline constexpr ULONG WS_GROUP = 0x00010000;
inline constexpr ULONG FS_DLGBORDER = 0x00000080;
inline constexpr ULONG FS_BORDER = 0x00000100;
inline constexpr ULONG FCF_TITLEBAR = 0x0001;
inline constexpr ULONG FCF_SYSMENU = 0x0002;
inline constexpr ULONG FCF_MENU = 0x0004;
inline constexpr ULONG FCF_MINBUTTON = 0x0010;
inline constexpr ULONG FCF_MAXBUTTON = 0x0020;
inline constexpr ULONG FCF_ICON = 0x4000;
inline constexpr ULONG BS_PUSHBUTTON = 0x0000;
inline constexpr ULONG BS_AUTORADIOBUTTON = 0x0004;
inline constexpr ULONG BS_PRIMARYSTYLES = 0x000F;
inline constexpr ULONG BS_DEFAULT = 0x0400;
inline constexpr ULONG SS_TEXT = 0x0001;
inline constexpr ULONG SS_ICON = 0x0003;
inline constexpr ULONG SS_PRIMARYSTYLES = 0x007F;
inline constexpr ULONG DT_WORDBREAK = 0x4000;  // a static text wraps its lines at blanks
inline constexpr ULONG ES_MARGIN = 0x0008;
inline constexpr ULONG ES_UNREADABLE = 0x0080;

// Window positioning.
inline constexpr ULONG SWP_SIZE = 0x0001;
inline constexpr ULONG SWP_MOVE = 0x0002;
inline constexpr ULONG SWP_SHOW = 0x0008;
inline constexpr ULONG SWP_ACTIVATE = 0x0080;

// System values and system pointers.
inline constexpr int SV_CXSCREEN = 20;
inline constexpr int SV_CYSCREEN = 21;
inline constexpr int SV_CYMENU = 35;
inline constexpr int SPTR_APPICON = 10;

// Direct manipulation.
inline constexpr USHORT DOR_DROP = 0x0001;
inline constexpr USHORT DOR_NEVERDROP = 0x0003;
inline constexpr USHORT DO_COPY = 0x0010;
inline constexpr USHORT DO_UNKNOWN = 0xBFFF;
inline constexpr ULONG DMFL_TARGETSUCCESSFUL = 0x0001;
inline constexpr ULONG DMFL_TARGETFAIL = 0x0002;

// Message boxes and the file dialog.
inline constexpr ULONG MB_OK = 0x0000;
inline constexpr ULONG MB_YESNO = 0x0004;
inline constexpr ULONG MB_QUERY = 0x0010;
inline constexpr ULONG MB_DEFBUTTON2 = 0x0100;
inline constexpr ULONG MB_MOVEABLE = 0x4000;
inline constexpr ULONG MBID_OK = 1;
inline constexpr ULONG MBID_YES = 6;
inline constexpr ULONG MBID_NO = 7;
inline constexpr ULONG FDS_CENTER = 0x0001;
inline constexpr ULONG FDS_OPEN_DIALOG = 0x0100;

// Packing and unpacking of message parameters and results.
constexpr MPARAM MPFROM2SHORT(USHORT low, USHORT high) {
  return static_cast<MPARAM>(low) | (static_cast<MPARAM>(high) << 16);
}
constexpr MPARAM MPFROMSHORT(USHORT value) {
  return value;
}
inline MPARAM MPFROMP(const void* pointer) {
  return reinterpret_cast<MPARAM>(pointer);
}
constexpr USHORT SHORT1FROMMP(MPARAM mp) {
  return static_cast<USHORT>(mp & 0xFFFF);
}
constexpr USHORT SHORT2FROMMP(MPARAM mp) {
  return static_cast<USHORT>((mp >> 16) & 0xFFFF);
}
template <class T>
T* PVOIDFROMMP(MPARAM mp) {
  return reinterpret_cast<T*>(mp);
}
constexpr MRESULT MRFROM2SHORT(USHORT low, USHORT high) {
  return MPFROM2SHORT(low, high);
}
constexpr MRESULT MRFROMSHORT(USHORT value) {
  return value;
}
constexpr USHORT SHORT1FROMMR(MRESULT mr) {
  return SHORT1FROMMP(mr);
}

// A window's position and size: lower-left corner, width and height, in pixels.
struct SWP {
  ULONG fl = 0;
  LONG cy = 0;
  LONG cx = 0;
  LONG y = 0;
  LONG x = 0;
  // The same rectangle; the flags do not count.
  bool operator==(const SWP& other) const {
    return x == other.x && y == other.y && cx == other.cx && cy == other.cy;
  }
};

// A rectangle; right and top lie just outside it.
struct RECTL {
  LONG xLeft = 0;
  LONG yBottom = 0;
  LONG xRight = 0;
  LONG yTop = 0;
};

// Loads dialog template id from the program's resources, with procedure as its dialog
// procedure, and delivers WM_INITDLG (mp2 = creation_parameter) before it returns. The dialog
// is a window of its own (parent and owner the desktop) and stays hidden until shown. Null
// when the template cannot be loaded.
HWND WinLoadDlg(HWND parent, HWND owner, PFNWP procedure, ULONG id, void* creation_parameter);
// Ends a dialog loaded by WinLoadDlg: it disappears now and goes once its handling is over.
void WinDismissDlg(HWND dialog, ULONG result);
// Destroys a dialog loaded by WinLoadDlg at once.
void WinDestroyWindow(HWND dialog);
// Default handling of the messages a dialog procedure leaves alone.
MRESULT WinDefDlgProc(HWND dialog, ULONG message, MPARAM mp1, MPARAM mp2);

// Sends a message to a window (a dialog: its procedure; a control: the control) and returns
// the answer.
MRESULT WinSendMsg(HWND window, ULONG message, MPARAM mp1, MPARAM mp2);
MRESULT WinSendDlgItemMsg(HWND dialog, ULONG id, ULONG message, MPARAM mp1, MPARAM mp2);
// Queues a message for a dialog's procedure; WM_QUIT ends the message loop.
bool WinPostMsg(HWND dialog, ULONG message, MPARAM mp1, MPARAM mp2);

// The control or frame part with id (FID_MENU: the menu bar), or null.
HWND WinWindowFromID(HWND dialog, ULONG id);
bool WinEnableWindow(HWND window, bool enable);
bool WinIsWindowEnabled(HWND window);
bool WinShowWindow(HWND window, bool show);
bool WinIsWindowVisible(HWND window);
// Gives the keyboard focus to window and makes its dialog the active window; an entry field's
// text is not selected.
bool WinSetFocus(HWND desktop, HWND window);
// Gives the keyboard focus to window; with FC_NOSETACTIVE its dialog gets it only once it is the
// active window, and no other program's window is taken from the user.
inline constexpr ULONG FC_NOSETACTIVE = 0x0002;
bool WinFocusChange(HWND desktop, HWND window, ULONG flags);
// The control of dialog (or the dialog itself) that has the keyboard focus while dialog is the
// active window; null when none has.
HWND WinQueryFocus(HWND dialog);
// The dialog that is the active window; null when it is a box, another program's window, or
// none.
HWND WinQueryActiveWindow(HWND desktop);
// A dialog's title, or a control's text (UTF-8).
bool WinSetWindowText(HWND window, std::string_view text);
std::string WinQueryWindowText(HWND window);
// Copies the text of control id into buffer, at most buffer.size() - 1 bytes of UTF-8 (never
// part of a character) and a terminating zero, and returns its length. No other copy of the
// text is made on the way, so that a password is only where the caller keeps it.
std::size_t WinQueryDlgItemText(HWND dialog, ULONG id, std::span<char> buffer);

bool WinSetWindowPos(HWND window, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG flags);
bool WinQueryWindowPos(HWND window, SWP* position);
bool WinQueryWindowRect(HWND window, RECTL* rectangle);
// System values; screen sizes are those of the screen that window is on (the desktop: the
// primary screen).
LONG WinQuerySysValue(HWND window, int value);
// The position the desktop suggests for a new program's window.
bool WinQueryTaskSizePos(SWP* position);
// Where window, placed at rectangle, can be reached: rectangle itself when the whole window,
// with its frame, lies on one screen's available area; otherwise moved, and shrunk where need
// be, inside the available area of the screen that holds most of it (the nearest screen when
// none does). Where the window system places the windows itself, rectangle as it is.
SWP WinReachableRect(HWND window, const SWP& rectangle);
// Once the window system has put its frame around window (which it may do a moment after the
// window shows), moves window where WinReachableRect says, if it must.
void WinKeepReachable(HWND window);

void WinSetWindowPtr(HWND dialog, int index, void* value);
void* WinQueryWindowPtr(HWND dialog, int index);
USHORT WinQueryWindowUShort(HWND dialog, int index);

// The time now on a clock that only goes forward; how long a run took is measured by it.
std::chrono::steady_clock::time_point WinGetCurrentTime();

// Sends WM_TIMER (mp1 = id) to the dialog's procedure every interval_ms until stopped.
bool WinStartTimer(HWND dialog, USHORT id, ULONG interval_ms);
bool WinStopTimer(HWND dialog, USHORT id);

// Loads menu id from the resources as the dialog's menu bar.
HWND WinLoadMenu(HWND dialog, ULONG id);
// Icon id from the resources, or 0; the system's icon id (SPTR_APPICON), or 0. Each icon is
// loaded once: asked for again, it is the same handle.
HPOINTER WinLoadPointer(HWND desktop, ULONG id);
HPOINTER WinQuerySysPointer(HWND desktop, int id);

// A modal box with text, titled title, with an OK button (MB_OK: returns MBID_OK) or with Yes
// and No (MB_YESNO: MBID_YES only when Yes was pressed, else MBID_NO, also when the box was
// closed or the program is ending). No icon unless MB_QUERY; MB_DEFBUTTON2 makes the second
// button the default. The box belongs to owner when that is a dialog, else to the program's
// active or shown dialog, and sits over it (platform/qt/message_box.h). Returns once the box has
// been dismissed.
ULONG WinMessageBox(HWND parent, HWND owner, std::string_view text, std::string_view title,
                    USHORT id, ULONG style);

// The file dialog's request and answer.
struct FILEDLG {
  ULONG fl = 0;
  LONG lReturn = 0;  // DID_OK when the user confirmed
  std::string pszTitle;
  std::string szFullFile;  // in: the initial name or pattern; out: the chosen full path
};
// Runs the file dialog modally, as large as it wants where the screen has room for it, over the
// owner (as a box chooses it).
bool WinFileDlg(HWND parent, HWND owner, FILEDLG* dialog);

// Direct manipulation: a drop on a dialog, its items and the answers to its source. A string
// handle holds its string for as long as a record holds the handle, and no longer: the string
// of DrgAddStrHandle goes with the transfer record it was put in.
using HSTR = std::shared_ptr<const std::string>;
struct DRAGITEM {
  ULONG ulItemID = 0;
  HSTR hstrContainerName;  // a file's directory, with its trailing separator
  HSTR hstrSourceName;     // the file's own name
};
struct DRAGINFO {
  HWND hwndSource = nullptr;  // null: another program
  std::vector<DRAGITEM> items;
  // What the target told the source: render requests, and the end of the conversation
  // (DMFL_*, 0 while it has not ended).
  std::vector<std::string> render_requests;
  ULONG end_flags = 0;
};
struct DRAGTRANSFER {
  HWND hwndClient = nullptr;
  DRAGITEM* pditem = nullptr;
  HSTR hstrSelectedRMF;
  HSTR hstrRenderToName;
  ULONG ulTargetInfo = 0;
  USHORT usOperation = 0;
};
bool DrgAccessDraginfo(DRAGINFO* info);
DRAGITEM* DrgQueryDragitemPtr(DRAGINFO* info, ULONG index);
// The whole string, never cut.
std::string DrgQueryStrName(const HSTR& handle);
bool DrgFreeDraginfo(DRAGINFO* info);
std::unique_ptr<DRAGTRANSFER> DrgAllocDragtransfer(ULONG count);
HSTR DrgAddStrHandle(std::string_view text);
// Delivers a render request (DM_RENDER) or the end of the conversation (DM_ENDCONVERSATION)
// to the source of the drop being delivered; a source in another program learns of the end
// only, as the answer to its drop.
MRESULT DrgSendTransferMsg(HWND source, ULONG message, MPARAM mp1, MPARAM mp2);

// The window whose status line the workers write: control 1003 of the dialog.
platform::Window* StatusWindowOf(HWND dialog);

// True when the window system lets a program place its own windows (not so on Wayland,
// where the compositor places them).
bool PlatformPlacesWindows(std::string_view platform_name);
// The name of the window system in use ("xcb", "wayland", ...).
std::string WinQueryPlatformName();

}  // namespace pm
