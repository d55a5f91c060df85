// The one place through which message boxes and the file dialog pass, with the tests' hook;
// and the workers' services on the Qt window.
#include <sys/stat.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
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

constexpr QChar kWordJoiner(0x2060);      // no line break here
constexpr QChar kZeroWidthSpace(0x200B);  // a line may break here
constexpr QChar kNoBreakSpace(0x00A0);    // a blank where no line breaks

// Where a path that begins at start in text ends: at the next blank, or farther on where a name
// with blanks in it makes the longer path name a file. The words after a blank are tried, a few
// dozen at most, each as the end of a name (up to a separator within it, without the full stop
// or colon that ends a sentence).
qsizetype PathEnd(const QString& text, qsizetype start) {
  constexpr int kWordsTried = 32;
  const auto blank_from = [&text](qsizetype from) {
    while (from < text.size() && !text[from].isSpace()) ++from;
    return from;
  };
  const auto names_a_file = [&text, start](qsizetype name_end) {
    QString candidate = text.mid(start, name_end - start);
    while (!candidate.isEmpty() && QString(".,:;)").contains(candidate.back())) candidate.chop(1);
    struct stat status {};
    return ::lstat(QFile::encodeName(candidate).constData(), &status) == 0;
  };
  qsizetype end = blank_from(start);
  for (qsizetype word = end, tried = 0; tried < kWordsTried && word + 1 < text.size() &&
                                        text[word] == ' ' && !text[word + 1].isSpace();
       ++tried) {
    const qsizetype word_end = blank_from(word + 1);
    const qsizetype separator = text.indexOf('/', word + 1);
    if (names_a_file(separator >= 0 && separator < word_end ? separator : word_end)) end = word_end;
    word = word_end;
  }
  return end;
}

// The text as a box shows it: a path breaks only after one of its separators. Inside a path a
// word joiner goes between characters, so that no other break (at a hyphen, between ideographs)
// is taken, a blank becomes one where no line breaks, and a zero-width space after each separator
// offers the break there. None of them shows.
QString BreakPathsAtSeparators(const QString& text) {
  QString shown;
  shown.reserve(text.size() * 2);
  for (qsizetype i = 0; i < text.size();) {
    const bool path_starts = text[i] == '/' && (i == 0 || text[i - 1].isSpace() ||
                                                QString("(\"'").contains(text[i - 1]));
    if (!path_starts) {
      shown += text[i++];
      continue;
    }
    const qsizetype end = PathEnd(text, i);
    for (; i < end; ++i) {
      shown += text[i] == ' ' ? kNoBreakSpace : text[i];
      if (i + 1 == end) break;
      const QChar next = text[i + 1];
      if (text[i] == '/')
        shown += kZeroWidthSpace;
      else if (!next.isLowSurrogate() && !next.isMark())
        shown += kWordJoiner;
    }
    i = end;
  }
  return shown;
}

// How wide a box must be for its whole title: the title as a title bar shows it, in a bold face
// of the desktop's font, beside the title bar's icon and buttons and its margins.
int WidthForTitle(const QWidget& box, const QString& title) {
  QFont font = box.font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  const int button = metrics.height() + metrics.height() / 2;
  return metrics.horizontalAdvance(title) + 6 * button;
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
  const QString box_title = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  QMessageBox box(
      (style & MB_QUERY) != 0 ? QMessageBox::Question : QMessageBox::NoIcon, box_title,
      BreakPathsAtSeparators(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))),
      question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  // The box sizes itself from its layout when it shows: a row as wide as the title needs.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(WidthForTitle(box, box_title), 0, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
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
