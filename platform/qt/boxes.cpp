// The one place through which message boxes and the file dialog pass, with the tests' hook;
// and the workers' services on the Qt window.
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>

#include "platform/desktop.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/pm.h"

namespace pm {
namespace {

constexpr char kMessageBoxTitle[] = "Vexlan 1.0";
constexpr ULONG kButtonStyles = 0x000F;  // the style bits that choose the buttons

std::function<BoxAnswer(const BoxRequest&)> next_answer;
std::atomic<bool> boxes_ended{false};
// The boxes that are open now, innermost last.
std::vector<QDialog*> open_boxes;

std::function<BoxAnswer(const BoxRequest&)> TakeHook() {
  return std::exchange(next_answer, nullptr);
}

void ToStandardError(std::string_view text) {
  std::fprintf(stderr, "vexlan: %.*s\n", static_cast<int>(text.size()), text.data());
}

// Runs a box modally; it is closed early when the program ends.
int RunBox(QDialog& box) {
  open_boxes.push_back(&box);
  const int result = box.exec();
  std::erase(open_boxes, &box);
  return result;
}

// A worker that waits until its box has been dismissed.
struct WaitingWorker {
  std::mutex mutex;
  std::condition_variable dismissed;
  bool done = false;
  std::atomic<bool> seen{false};  // the box was shown and dismissed by the user

  void Release() {
    std::lock_guard lock(mutex);
    done = true;
    dismissed.notify_all();
  }
  bool Done() {
    std::lock_guard lock(mutex);
    return done;
  }
  void Wait() {
    std::unique_lock lock(mutex);
    dismissed.wait(lock, [this] { return done; });
  }
};

std::mutex waiting_mutex;
std::list<std::shared_ptr<WaitingWorker>> waiting_workers;

void ReleaseWaitingWorkers() {
  std::lock_guard lock(waiting_mutex);
  for (const auto& worker : waiting_workers) worker->Release();
}

class QtDesktop final : public platform::Desktop {
 public:
  void ShowMessage(std::string_view text) override {
    if (boxes_ended.load()) {
      ToStandardError(text);
      return;
    }
    if (OnGuiThread()) {
      WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, kMessageBoxTitle, 1, MB_OK | MB_MOVEABLE);
      return;
    }
    auto worker = std::make_shared<WaitingWorker>();
    {
      std::lock_guard lock(waiting_mutex);
      waiting_workers.push_back(worker);
    }
    RunOnGuiThread([worker, text = std::string(text)] {
      if (!worker->Done()) {
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, kMessageBoxTitle, 1, MB_OK | MB_MOVEABLE);
        // A box that the program's end closed was not read.
        if (!boxes_ended.load()) worker->seen.store(true);
      }
      worker->Release();
    });
    // Released at the latest when the desktop goes or the program ends.
    if (boxes_ended.load()) worker->Release();
    worker->Wait();
    {
      std::lock_guard lock(waiting_mutex);
      waiting_workers.remove(worker);
    }
    // The window went before the box could be read: the message is not lost.
    if (!worker->seen.load()) ToStandardError(text);
  }
};

QtDesktop qt_desktop;

}  // namespace

ULONG WinMessageBox(HWND, HWND, std::string_view text, std::string_view title, USHORT,
                    ULONG style) {
  const bool question = (style & kButtonStyles) == MB_YESNO;
  if (auto hook = TakeHook()) {
    const BoxAnswer answer =
        hook({question ? BoxRequest::Kind::kQuestion : BoxRequest::Kind::kMessage,
              std::string(title), std::string(text)});
    return !question ? MBID_OK : answer.confirmed ? MBID_YES : MBID_NO;
  }
  if (boxes_ended.load()) {
    ToStandardError(text);
    return question ? MBID_NO : MBID_OK;
  }
  QMessageBox box((style & MB_QUERY) != 0 ? QMessageBox::Question : QMessageBox::NoIcon,
                  QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                  QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                  question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
  if (question)
    box.setDefaultButton((style & MB_DEFBUTTON2) != 0 ? QMessageBox::No : QMessageBox::Yes);
  box.setWindowModality(Qt::ApplicationModal);
  RunBox(box);
  if (!question) return MBID_OK;
  // Closed without a press, or by the program's end: as No.
  return box.clickedButton() == box.button(QMessageBox::Yes) ? MBID_YES : MBID_NO;
}

bool WinFileDlg(HWND, HWND owner, FILEDLG* dialog) {
  if (dialog == nullptr) return false;
  dialog->lReturn = DID_CANCEL;
  if (auto hook = TakeHook()) {
    const BoxAnswer answer =
        hook({BoxRequest::Kind::kFileOpen, dialog->pszTitle, dialog->szFullFile});
    if (answer.confirmed) {
      dialog->lReturn = DID_OK;
      dialog->szFullFile = answer.path;
    }
    return true;
  }
  // "*.*" is every file on the system this program comes from; here it would miss names
  // without a dot.
  const QString pattern =
      dialog->szFullFile == "*.*" ? QString("*") : QString::fromStdString(dialog->szFullFile);
  QFileDialog box(owner, QString::fromStdString(dialog->pszTitle), QString(), pattern);
  box.setAcceptMode(QFileDialog::AcceptOpen);
  box.setFileMode(QFileDialog::ExistingFile);
  if (RunBox(box) == QDialog::Accepted && !box.selectedFiles().isEmpty()) {
    dialog->lReturn = DID_OK;
    dialog->szFullFile = box.selectedFiles().front().toStdString();
  }
  return true;
}

void SetNextBoxAnswer(std::function<BoxAnswer(const BoxRequest&)> hook) {
  next_answer = std::move(hook);
}

void EndMessageBoxes() {
  boxes_ended.store(true);
  ReleaseWaitingWorkers();
  RunOnGuiThread([] {
    for (QDialog* box : open_boxes) box->reject();
  });
}

DesktopScope::DesktopScope() {
  boxes_ended.store(false);
  platform::SetDesktop(&qt_desktop);
}

DesktopScope::~DesktopScope() {
  platform::SetDesktop(nullptr);
  ReleaseWaitingWorkers();
}

}  // namespace pm
