#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>

#include "app/des_workers.h"
#include "app/put_back.h"
#include "app/vexlan.h"
#include "filecrypt/des_container.h"
#include "filecrypt/recovery.h"
#include "filecrypt/texts.h"
#include "platform/codepage850.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/marked_names.h"
#include "platform/password_rules.h"
#include "platform/profile.h"
#include "platform/qt/back_end.h"
#include "platform/qt/notification.h"
#include "platform/qt/program_title.h"
#include "platform/secret_memory.h"

namespace vexlan {

using namespace pm;

WindowSettings settings;
bool success = false;
void* pMainFormInfo = nullptr;
std::string szName;
int bInfileSelected = 0;
int rc = 0;
HWND hwndMain = nullptr;

namespace {

constexpr std::size_t kEntryBufferSize = 256;
// Runs while a worker that Start started, or that a close waits for, is working: its end is
// seen within one interval.
constexpr USHORT kRunTimer = 1;
constexpr ULONG kRunTimerInterval = 100;
// A run longer than this is one the user may have turned away from.
constexpr std::chrono::seconds kNoticeAfter{10};

std::array<std::uint8_t, 4> fallback_form_info;
// Set when a close came while a worker ran: the close is carried out once it has ended.
bool bCloseWhenIdle = false;
// What the worker that the window started does, while it does it.
enum class Work { kNone, kRun, kPutBack };
Work running_work = Work::kNone;
// What the last worker did, once it has ended.
Work last_work = Work::kNone;
// The file of the last worker that the window started, and when a run started while it runs.
std::string run_file_name;
DesDirection run_direction = DesDirection::kEncode;
std::optional<std::chrono::steady_clock::time_point> run_started;
// The last status text of that worker, as it gave it.
std::string run_text;
// The base name of the file whose run's end a posted WM_SHOWRUNNOTICE tells.
std::string notice_file_name;
// Set when Start had the keyboard as it was disabled: the keyboard went to the dialog itself
// meanwhile, and comes back to Start at the end, unless the user took it elsewhere.
bool bStartHadFocus = false;
// Set when a selection came while a worker ran: its working copies are looked for once it has
// ended.
bool bOfferWhenIdle = false;
// What the last detection found wrong with the selected file, to be said; empty when nothing.
std::string selection_problem;
// The About box while it is open.
HWND hwndAbout = nullptr;

std::atomic<int> received_signal{0};
// Set when the stop signal came while a worker ran.
std::atomic<bool> signal_during_work{false};
// Guards hwndMain against the signal watcher while the loop starts and ends.
std::mutex main_window_mutex;

// A message in a box, as the workers' are; the text is never cut.
void Say(const std::string& text) {
  platform::CurrentDesktop().ShowMessage(text);
}

// A message of the engine's, which starts in lower case, as a box's text. No full stop is
// added: the text ends in a command to copy.
std::string Capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

void SetFileName(const std::string& path) {
  std::lock_guard lock(selectionMutex);
  szFileName = path;
}

// True while a worker that the window started works on the selected file.
bool WorkIsOnSelection() {
  return bThreadRunning.load() != 0 && !run_file_name.empty() &&
         platform::SameFile(szFileName, run_file_name);
}

// The worker's last text in the status line. While another file is selected it names the
// worker's file, so that it cannot be read as the outcome of the file shown.
void ShowRunText(HWND hwnd) {
  const bool of_selection = run_text.empty() || szFileName.empty() || run_file_name.empty() ||
                            platform::SameFile(szFileName, run_file_name);
  WinSetWindowText(
      WinWindowFromID(hwnd, kStatusLine),
      of_selection ? run_text : run_text + " (" + platform::BaseNameOf(run_file_name) + ")");
}

// The selection steps: the flag, the file's length for the encoder, the title.
void SelectFile(HWND hwnd) {
  bInfileSelected = 1;
  const std::string path = szFileName;
  std::uint32_t length = 0;
  platform::FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  rc = fd.valid() ? 0 : errno;
  struct stat status {};
  if (fd.valid()) {
    rc = ::fstat(fd.get(), &status) == 0 ? 0 : errno;
    if (rc == 0)
      length = static_cast<std::uint32_t>(std::min<std::uint64_t>(
          static_cast<std::uint64_t>(status.st_size), std::numeric_limits<std::uint32_t>::max()));
  }
  StoreSelection(path, length);
  WinSetWindowText(hwnd, szName);
}

// After a new selection: the status line emptied, as what it said was about the file before,
// unless a worker is still at work, whose text it goes on showing; and the first password field
// given the keyboard, for the password that comes next. What the field holds stays, and is not
// selected, so that a key typed adds to it.
void ShowNewSelection(HWND hwnd) {
  if (running_work != Work::kNone)
    ShowRunText(hwnd);
  else
    WinSetWindowText(WinWindowFromID(hwnd, kStatusLine), "");
  WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, kPasswordField));
}

// No direction for a file that cannot be worked on now.
void OfferNoDirection(HWND hwnd) {
  for (const USHORT id : {kEncodeButton, kDecodeButton}) {
    WinSendDlgItemMsg(hwnd, id, BM_SETCHECK, MPFROMSHORT(0), 0);
    WinEnableWindow(WinWindowFromID(hwnd, id), false);
  }
}

// Start cannot be pressed while a worker works. The keyboard, when Start had it, waits with the
// dialog meanwhile: nothing that it types there changes anything.
void DisableStart(HWND hwnd) {
  HWND start = WinWindowFromID(hwnd, kStartButton);
  bStartHadFocus = WinQueryFocus(hwnd) == start;
  if (bStartHadFocus) WinFocusChange(HWND_DESKTOP, hwnd, FC_NOSETACTIVE);
  WinEnableWindow(start, false);
}

void EnableStart(HWND hwnd) {
  HWND start = WinWindowFromID(hwnd, kStartButton);
  WinEnableWindow(start, true);
  if (std::exchange(bStartHadFocus, false) && WinQueryFocus(hwnd) == hwnd)
    WinFocusChange(HWND_DESKTOP, start, FC_NOSETACTIVE);
}

void StartWatchingTheWorker(HWND hwnd, Work work) {
  running_work = work;
  run_text.clear();
  DisableStart(hwnd);
  WinStartTimer(hwnd, kRunTimer, kRunTimerInterval);
}

// An entry field's text as the window reads it, in UTF-8: kept out of swap and core dumps
// like every other copy of a password, and cleared when it goes.
struct TypedText {
  std::array<char, kEntryBufferSize> bytes{};
  TypedText() { platform::ProtectSecretMemory(bytes.data(), bytes.size()); }
  ~TypedText() {
    explicit_bzero(bytes.data(), bytes.size());
    platform::ReleaseSecretMemory(bytes.data(), bytes.size());
  }
  TypedText(const TypedText&) = delete;
  TypedText& operator=(const TypedText&) = delete;
};

// The two entry fields in code page 850; false, with the message shown, when one holds a
// character that code page 850 lacks.
bool ReadPasswords(HWND hwnd, platform::PasswordBuffer& first, platform::PasswordBuffer& second) {
  for (auto [id, converted] :
       {std::pair{kPasswordField, &first}, std::pair{kVerifyField, &second}}) {
    TypedText typed;
    const std::size_t length = WinQueryDlgItemText(hwnd, id, typed.bytes);
    const platform::Status status =
        platform::ToCodePage850(std::string_view(typed.bytes.data(), length), "UTF-8", *converted);
    if (!status) {
      platform::Msg(
          "The password holds a character that code page 850 does not have. Nothing was "
          "started.");
      return false;
    }
  }
  return true;
}

// Start: the checks in their order, then the worker for the checked direction.
void PressStart(HWND hwnd) {
  platform::PasswordBuffer first, second;
  if (!ReadPasswords(hwnd, first, second)) return;
  if (const auto refusal = platform::PasswordRefusal(first.view(), second.view())) {
    platform::Msg("%.*s", static_cast<int>(refusal->size()), refusal->data());
    return;
  }
  if (bInfileSelected == 0) {
    platform::Msg("No file selected !");
    return;
  }
  if (bThreadRunning.load() != 0) return;  // the press does nothing
  // The run would be refused for the copy an interrupted run left: the question comes again.
  if (OfferRecovery(hwnd)) return;
  // No direction was offered at the selection: it is looked for now, or why not said.
  if (WinSendDlgItemMsg(hwnd, kEncodeButton, BM_QUERYCHECK, 0, 0) == 0 &&
      WinSendDlgItemMsg(hwnd, kDecodeButton, BM_QUERYCHECK, 0, 0) == 0) {
    check_options(hwnd);
    if (!selection_problem.empty()) {
      Say(selection_problem);
      return;
    }
  }
  run_file_name = szFileName;
  bool started = false;
  if (WinSendDlgItemMsg(hwnd, kEncodeButton, BM_QUERYCHECK, 0, 0) != 0) {
    run_direction = DesDirection::kEncode;
    started = StartDesWorker(DesDirection::kEncode, first.view(), StatusWindowOf(hwnd));
  }
  // A worker that has already ended must not let the same press start the other one.
  else if (WinSendDlgItemMsg(hwnd, kDecodeButton, BM_QUERYCHECK, 0, 0) != 0) {
    run_direction = DesDirection::kDecode;
    started = StartDesWorker(DesDirection::kDecode, first.view(), StatusWindowOf(hwnd));
  }
  if (!started) return;
  run_started = WinGetCurrentTime();
  StartWatchingTheWorker(hwnd, Work::kRun);
}

// File > Open; a cancelled dialog selects the current file again.
void OpenFile(HWND hwnd) {
  FILEDLG fild;
  fild.fl = FDS_OPEN_DIALOG | FDS_CENTER;
  fild.pszTitle = "File Open";
  fild.szFullFile = "*.*";
  WinFileDlg(HWND_DESKTOP, hwnd, &fild);
  if (fild.lReturn == DID_OK) SetFileName(fild.szFullFile);
  if (!szFileName.empty()) SelectPath(hwnd, szFileName);
}

// One About box at a time: chosen again, the open one comes to the front.
void ShowAbout() {
  if (hwndAbout != nullptr) {
    WinSetWindowPos(hwndAbout, HWND_TOP, 0, 0, 0, 0, SWP_ACTIVATE);
    return;
  }
  hwndAbout = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, AboutDlgProc, kAboutDialogId, nullptr);
}

MRESULT DropFile(HWND hwnd, DRAGINFO* info) {
  rc = DrgAccessDraginfo(info) ? 0 : EINVAL;
  DRAGITEM* item = DrgQueryDragitemPtr(info, 0);
  const std::string source_name = item != nullptr ? DrgQueryStrName(item->hstrSourceName) : "";
  const std::string container_name =
      item != nullptr ? DrgQueryStrName(item->hstrContainerName) : "";
  const std::string path = container_name + source_name;
  // A drop without a local file leaves the selection as it was.
  if (!path.empty()) {
    SetFileName(path);
    szName = source_name;
    SelectFile(hwnd);
    ShowNewSelection(hwnd);
  }
  ProcessDrop(hwnd, info);
  DrgFreeDraginfo(info);
  if (!path.empty()) {
    check_options(hwnd);
    // Once the drop is over: its source waits for the answer, and must not wait for a box.
    WinPostMsg(hwnd, WM_SELECTIONDONE, 0, 0);
  }
  return 0;
}

// WM_CLOSE: the rectangle into the profile and the end of the loop, once no worker runs; the
// process must not end in the middle of a write. Meanwhile the window says why it stays.
MRESULT CloseMain(HWND hwnd) {
  if (bThreadRunning.load() != 0) {
    bCloseWhenIdle = true;
    HWND note = WinWindowFromID(hwnd, kClosingNote);
    WinSetWindowText(note, running_work == Work::kPutBack
                               ? "The window closes when the file has been put back."
                               : "The window closes when the run has ended.");
    WinShowWindow(note, true);
    WinStartTimer(hwnd, kRunTimer, kRunTimerInterval);
    return 0;
  }
  bCloseWhenIdle = false;
  WinStopTimer(hwnd, kRunTimer);
  SWP swp;
  WinQueryWindowPos(hwnd, &swp);
  WindowSettings now{swp.x, swp.y, swp.cx, swp.cy};
  // Where the compositor places the windows, the window cannot know its place: the saved one
  // stays (none saved: the first start's).
  if (!PlatformPlacesWindows(WinQueryPlatformName())) {
    SWP kept;
    WinQueryTaskSizePos(&kept);
    if (ReadSettings()) kept = {0, 0, 0, settings.y, settings.x};
    now.x = kept.x;
    now.y = kept.y;
  }
  settings = now;
  WriteSettings();
  return WinPostMsg(hwnd, WM_QUIT, 0, 0) ? 1 : 0;
}

// What a put-back came to, in a box.
std::string PutBackOutcomeText(const PutBackOutcome& outcome) {
  if (!outcome.result)
    return outcome.file + " was not put back: " + platform::Describe(outcome.result.failure()) +
           ". The working copy " + outcome.copy + " is kept.";
  if (outcome.result.value() == filecrypt::Recovered::kPutBack)
    return outcome.file + " holds its original bytes again; the working copy " + outcome.copy +
           " was removed.";
  return outcome.file + " already held the bytes of " + outcome.copy +
         " and was left as it is; that stale working copy was removed.";
}

// The worker has ended: Start can be pressed again, and the file it changed gets its direction
// afresh, so that a second Start does not run the same direction over the result.
void EndOfWork(HWND hwnd) {
  WinStopTimer(hwnd, kRunTimer);
  EnableStart(hwnd);
  const Work ended = std::exchange(running_work, Work::kNone);
  last_work = ended;
  if (ended == Work::kRun) {
    // Whoever looked elsewhere through a long run learns of its end from the desktop. The
    // worker's last text is already on its way to the status line, ahead of the message.
    if (run_started && WinGetCurrentTime() - *run_started > kNoticeAfter &&
        WinQueryActiveWindow(HWND_DESKTOP) != hwnd) {
      notice_file_name = platform::BaseNameOf(run_file_name);
      WinPostMsg(hwnd, WM_SHOWRUNNOTICE, 0, 0);
    }
    run_started.reset();
    if (!run_file_name.empty() && platform::SameFile(szFileName, run_file_name))
      check_options(hwnd);
  } else if (ended == Work::kPutBack) {
    // Length, title and direction as the file is now, unless another selection came meanwhile;
    // the status line keeps the put-back's last text.
    if (szFileName == putBackOutcome.file) {
      SelectFile(hwnd);
      check_options(hwnd);
    }
    Say(PutBackOutcomeText(putBackOutcome));
  }
  // The working copies of a file selected meanwhile are offered now.
  if (std::exchange(bOfferWhenIdle, false)) WinPostMsg(hwnd, WM_SELECTIONDONE, 0, 0);
  if (bCloseWhenIdle) CloseMain(hwnd);
}

void StoreLittleEndian(std::int32_t value, std::uint8_t* bytes) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::int32_t LoadLittleEndian(const std::uint8_t* bytes) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return static_cast<std::int32_t>(bits);
}

}  // namespace

bool ReadSettings() {
  std::array<std::uint8_t, 16> record{};
  if (!platform::PrfQueryProfileData("Vexlan", "settings", record)) return false;
  settings = {LoadLittleEndian(&record[0]), LoadLittleEndian(&record[4]),
              LoadLittleEndian(&record[8]), LoadLittleEndian(&record[12])};
  return true;
}

void WriteSettings() {
  std::array<std::uint8_t, 16> record{};
  StoreLittleEndian(settings.x, &record[0]);
  StoreLittleEndian(settings.y, &record[4]);
  StoreLittleEndian(settings.cx, &record[8]);
  StoreLittleEndian(settings.cy, &record[12]);
  // A failed write is not reported: it loses nothing but the window's place, which the next
  // start finds afresh, and a box would only hold up the close.
  [[maybe_unused]] const platform::Status written =
      platform::PrfWriteProfileData("Vexlan", "settings", record);
}

HWND OpenMain(HWND owner, void* creation_parameter) {
  return WinLoadDlg(HWND_DESKTOP, owner, MainDlgProc, kMainDialogId, creation_parameter);
}

MRESULT HandleMessage(HWND frame, HWND, ULONG, MPARAM, MPARAM mp2) {
  WinSetWindowPtr(frame, QWL_USER, PVOIDFROMMP<void>(mp2));
  const USHORT id = WinQueryWindowUShort(frame, QWS_ID);
  WinLoadMenu(frame, id);
  // The resources hold no accelerator table.
  RECTL rectangle;
  WinQueryWindowRect(frame, &rectangle);
  const LONG width = rectangle.xRight;
  LONG height = rectangle.yTop;
  if (WinWindowFromID(frame, FID_MENU) != nullptr) height += WinQuerySysValue(frame, SV_CYMENU);
  SWP swp;
  WinQueryTaskSizePos(&swp);
  LONG x = swp.x;
  LONG y = swp.y;
  if (height + y > WinQuerySysValue(frame, SV_CYSCREEN))
    y = WinQuerySysValue(frame, SV_CYSCREEN) - height;
  if (width + x > WinQuerySysValue(frame, SV_CXSCREEN))
    x = WinQuerySysValue(frame, SV_CXSCREEN) - width;
  WinSetWindowPos(frame, NULLHANDLE, x, y, width, height, SWP_SIZE | SWP_MOVE);
  HPOINTER icon = WinLoadPointer(HWND_DESKTOP, id);
  if (icon == 0) icon = WinQuerySysPointer(HWND_DESKTOP, SPTR_APPICON);
  WinSendMsg(frame, WM_SETICON, icon, 0);
  return 0;
}

HWND ShowMainDialog() {
  static std::array<std::uint8_t, 4> main_form_info{};
  success = ReadSettings();
  bThreadRunning.store(0);
  pMainFormInfo = main_form_info.data();
  HWND hwnd = OpenMain(HWND_DESKTOP, pMainFormInfo);
  if (hwnd == nullptr) return nullptr;
  // Saved on another screen, or at another scale, the rectangle could lie out of reach.
  if (success) {
    const SWP placed =
        WinReachableRect(hwnd, {0, settings.cy, settings.cx, settings.y, settings.x});
    WinSetWindowPos(hwnd, NULLHANDLE, placed.x, placed.y, placed.cx, placed.cy,
                    SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
  }
  WinShowWindow(hwnd, true);
  // The window system tells the frame's size only once it has framed the window: once more
  // with it.
  if (success) WinKeepReachable(hwnd);
  return hwnd;
}

MRESULT MainDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      if (PVOIDFROMMP<void>(mp2) == nullptr) mp2 = MPFROMP(fallback_form_info.data());
      HandleMessage(hwnd, hwnd, WM_INITDLG, mp1, mp2);
      return MPFROMP(WinQueryWindowPtr(hwnd, QWL_USER));
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case kStartButton:
          PressStart(hwnd);
          break;
        case kOpenCommand:
          OpenFile(hwnd);
          break;
        case kAboutCommand:
          ShowAbout();
          break;
        case kQuitCommand:  // as the window's close
          WinSendMsg(hwnd, WM_CLOSE, 0, 0);
          break;
        default:  // Esc and every other command leave the dialog as it is
          break;
      }
      return 0;
    case WM_INITMENU:
      return MRFROMSHORT(SHORT1FROMMP(mp1));
    case WM_TIMER:
      if (SHORT1FROMMP(mp1) == kRunTimer && bThreadRunning.load() == 0) EndOfWork(hwnd);
      return 0;
    case WM_STATUSTEXT:
      run_text = *PVOIDFROMMP<const std::string_view>(mp1);
      ShowRunText(hwnd);
      return 0;
    case WM_CLOSE:
      return CloseMain(hwnd);
    case DM_DRAGOVER:
      rc = DrgAccessDraginfo(PVOIDFROMMP<DRAGINFO>(mp1)) ? 0 : EINVAL;
      DrgQueryDragitemPtr(PVOIDFROMMP<DRAGINFO>(mp1), 0);
      return MRFROM2SHORT(DOR_DROP, DO_UNKNOWN);
    case DM_DROP:
      return DropFile(hwnd, PVOIDFROMMP<DRAGINFO>(mp1));
    case DM_RENDERCOMPLETE:
      return ProcessRendercomplete(mp1, mp2);
    case WM_SELECTIONDONE:
      if (!selection_problem.empty()) Say(selection_problem);
      // A selection while a worker works: its copies wait for the worker's end.
      else if (bThreadRunning.load() != 0)
        bOfferWhenIdle = !WorkIsOnSelection();
      else
        OfferRecovery(hwnd);
      return 0;
    case WM_SHOWRUNNOTICE:
      ShowDesktopNotice(run_text, notice_file_name);
      return 0;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

MRESULT AboutDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      RECTL rectangle;
      WinQueryWindowRect(hwnd, &rectangle);
      const LONG x = (WinQuerySysValue(hwnd, SV_CXSCREEN) - rectangle.xRight) / 2;
      const LONG y = (WinQuerySysValue(hwnd, SV_CYSCREEN) - rectangle.yTop) / 2;
      WinSetWindowPos(hwnd, HWND_TOP, x, y, 0, 0, SWP_MOVE | SWP_ACTIVATE);
      WinSetWindowText(WinWindowFromID(hwnd, kVersionText), kProgramTitle);
      // Return, Enter or Space close the box at once.
      WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, DID_OK));
      return 1;
    }
    case WM_COMMAND:
      if (hwnd == hwndAbout) hwndAbout = nullptr;
      WinDismissDlg(hwnd, 1);
      return 0;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

void check_options(HWND hwnd) {
  selection_problem.clear();
  // The worker's own file is being rewritten: its direction is found when the worker has ended.
  if (WorkIsOnSelection()) {
    OfferNoDirection(hwnd);
    return;
  }
  if (filecrypt::RunIsWorkingOn(szFileName)) {
    OfferNoDirection(hwnd);
    selection_problem = Capitalised(filecrypt::BusyText(szFileName)) +
                        ". Once it has ended, Start finds whether to encode or decode the file.";
    return;
  }
  const platform::Result<bool> encrypted = filecrypt::IsDesContainerFile(szFileName);
  if (!encrypted) {
    OfferNoDirection(hwnd);
    selection_problem = Capitalised(platform::Describe(encrypted.failure())) +
                        ". Choose another file to encode or decode.";
    return;
  }
  if (encrypted.value()) {
    WinSendDlgItemMsg(hwnd, kDecodeButton, BM_SETCHECK, MPFROMSHORT(1), 0);
    WinSendDlgItemMsg(hwnd, kEncodeButton, BM_SETCHECK, MPFROMSHORT(0), 0);
    WinEnableWindow(WinWindowFromID(hwnd, kEncodeButton), false);
    WinEnableWindow(WinWindowFromID(hwnd, kDecodeButton), true);
  } else {
    WinSendDlgItemMsg(hwnd, kEncodeButton, BM_SETCHECK, MPFROMSHORT(1), 0);
    WinSendDlgItemMsg(hwnd, kDecodeButton, BM_SETCHECK, MPFROMSHORT(0), 0);
    WinEnableWindow(WinWindowFromID(hwnd, kEncodeButton), true);
    WinEnableWindow(WinWindowFromID(hwnd, kDecodeButton), false);
  }
}

void SelectPath(HWND hwnd, const std::string& path) {
  SetFileName(path);
  szName = platform::BaseNameOf(path);
  SelectFile(hwnd);
  ShowNewSelection(hwnd);
  check_options(hwnd);
  WinPostMsg(hwnd, WM_SELECTIONDONE, 0, 0);
}

bool OfferRecovery(HWND hwnd) {
  const std::string path = szFileName;
  if (path.empty()) return false;
  // Looking for a run's locks takes them for a moment, which could turn away the worker just
  // started on this file; its copy would not be offered anyway.
  if (WorkIsOnSelection()) return false;
  platform::Result<filecrypt::RecoveryChoice> choice = filecrypt::ChooseRecovery(path);
  // Not a file that a run could have left a copy of, or none to put back.
  if (!choice || choice->kind == filecrypt::RecoveryChoice::Kind::kNothing) return false;
  const std::vector<std::string>& copies = choice->copies;
  // Which of several copies holds the bytes the file had first, only the user can tell. Each
  // command, and each path, is a line of its own, which a triple click takes whole.
  if (choice->kind == filecrypt::RecoveryChoice::Kind::kSeveral) {
    std::string commands;
    for (const std::string& copy : copies) {
      commands += '\n';
      commands += filecrypt::RecoverCommand(path, copy);
    }
    Say("Earlier runs on this file did not finish, and each left a working copy. Which of them "
        "holds the bytes the file had first, only you can tell; put the file back from it in a "
        "terminal, with one of these commands:\n" +
        commands + "\n\nThe file:\n" + path);
    return true;
  }
  const std::string& copy = copies.front();
  // The question comes first, where a small screen shows it without scrolling.
  const std::string question =
      "An earlier run on this file did not finish. Its working copy holds the bytes the file had "
      "before that run.\n\nPut the file back from the working copy now?\n\nThe file:\n" +
      path + "\n\nIts working copy:\n" + copy;
  if (WinMessageBox(HWND_DESKTOP, hwnd, question, kProgramTitle, 1,
                    MB_YESNO | MB_QUERY | MB_DEFBUTTON2 | MB_MOVEABLE) != MBID_YES)
    return true;
  // A worker of its own puts the file back, and the window answers meanwhile. The file's
  // direction is found once it is back.
  run_file_name = path;
  if (StartPutBack(path, copy, StatusWindowOf(hwnd))) {
    StartWatchingTheWorker(hwnd, Work::kPutBack);
    if (WorkIsOnSelection()) OfferNoDirection(hwnd);
  }
  return true;
}

MRESULT ProcessDrop(HWND hwnd, DRAGINFO* info) {
  DRAGITEM* item = DrgQueryDragitemPtr(info, 0);
  std::unique_ptr<DRAGTRANSFER> transfer = DrgAllocDragtransfer(1);
  transfer->hwndClient = hwnd;
  transfer->pditem = item;
  transfer->hstrSelectedRMF = DrgAddStrHandle("<DRM_TEST,DRF_TEXT>");
  transfer->hstrRenderToName = DrgAddStrHandle("TESTEST");
  transfer->ulTargetInfo = 0;
  transfer->usOperation = DO_COPY;
  const HWND source = info != nullptr ? info->hwndSource : nullptr;
  DrgSendTransferMsg(source, DM_RENDER, MPFROMP(transfer.get()), 0);
  DrgSendTransferMsg(source, DM_ENDCONVERSATION, item != nullptr ? item->ulItemID : 0,
                     DMFL_TARGETFAIL);
  return 0;
}

MRESULT ProcessRendercomplete(MPARAM, MPARAM) {
  return 0;
}

void OnStopSignal(int signal_number) {
  int expected = 0;
  received_signal.compare_exchange_strong(expected, signal_number);
  if (bThreadRunning.load() != 0) signal_during_work.store(true);
  bCancelRequested.store(true);
  std::lock_guard lock(main_window_mutex);
  if (hwndMain == nullptr) return;  // main looks at the signal before and after the loop
  EndMessageBoxes();
  WinPostMsg(hwndMain, WM_CLOSE, 0, 0);
}

int ReceivedSignal() {
  return received_signal.load();
}

std::string StopOutcomeText() {
  // A run that the signal stopped, or that failed, and a put-back have said what they had to on
  // standard error already; a run that had completed has not.
  if (!signal_during_work.load() || last_work != Work::kRun ||
      desLastResult.load() != RunResult::kDone)
    return "";
  return "the run on " + run_file_name +
         " had completed when the stop signal came: the file is left " +
         (run_direction == DesDirection::kEncode ? "encoded" : "decoded");
}

void SetMainWindow(HWND hwnd) {
  std::lock_guard lock(main_window_mutex);
  hwndMain = hwnd;
}

}  // namespace vexlan
