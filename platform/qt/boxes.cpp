// The one place through which message boxes and the file dialog pass, with the tests' hook;
// and the workers' services on the Qt window.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>

#include "platform/desktop.h"
#include "platform/qt/back_end.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/message_box.h"
#include "platform/qt/next_box_answer.h"
#include "platform/qt/placement.h"
#include "platform/qt/pm.h"
#include "platform/qt/program_title.h"

namespace pm {
namespace {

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
      WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, kProgramTitle, 1, MB_OK | MB_MOVEABLE);
      return;
    }
    auto worker = std::make_shared<WaitingWorker>();
    {
      std::lock_guard lock(waiting_mutex);
      waiting_workers.push_back(worker);
    }
    RunOnGuiThread([worker, text = std::string(text)] {
      if (!worker->Done()) {
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, kProgramTitle, 1, MB_OK | MB_MOVEABLE);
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

MessageBox::MessageBox(QWidget* over, const QString& title, const QString& text, bool question,
                       bool question_icon, bool no_by_default)
    : QDialog(over, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowCloseButtonHint),
      text_(text),
      question_(question),
      view_(new QTextEdit(this)),
      buttons_(new QDialogButtonBox(
          question ? QDialogButtonBox::Yes | QDialogButtonBox::No : QDialogButtonBox::Ok, this)),
      answer_(question ? MBID_NO : MBID_OK) {
  setWindowTitle(title);
  setWindowIcon(over != nullptr ? over->windowIcon() : QApplication::windowIcon());
  auto* body = new QHBoxLayout;
  if (question_icon) {
    icon_ = new QLabel(this);
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon_->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(side, side));
    icon_->setAlignment(Qt::AlignTop);
    body->addWidget(icon_, 0, Qt::AlignTop);
  }
  // The text as it stands, in a view that can be selected and copied from, breaking lines only
  // where it draws them.
  view_->setPlainText(text);
  view_->setReadOnly(true);
  view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setFocusPolicy(Qt::ClickFocus);
  view_->setTabChangesFocus(true);
  view_->setLineWrapMode(QTextEdit::WidgetWidth);
  view_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->document()->setDocumentMargin(0);
  QPalette palette = view_->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  palette.setColor(QPalette::Text, palette.color(QPalette::WindowText));
  view_->setPalette(palette);
  body->addWidget(view_, 1);
  auto* column = new QVBoxLayout(this);
  column->addLayout(body);
  column->addWidget(buttons_);
  QAbstractButton* by_default = button(question && no_by_default ? MBID_NO
                                       : question                ? MBID_YES
                                                                 : MBID_OK);
  if (auto* push = qobject_cast<QPushButton*>(by_default)) push->setDefault(true);
  by_default->setFocus();
  connect(buttons_, &QDialogButtonBox::clicked, this, [this](QAbstractButton* clicked) {
    answer_ = clicked == button(MBID_YES) ? MBID_YES : question_ ? MBID_NO : MBID_OK;
    accept();
  });
  FitTo(over);
}

QAbstractButton* MessageBox::button(ULONG answer) const {
  switch (answer) {
    case MBID_OK:
      return buttons_->button(QDialogButtonBox::Ok);
    case MBID_YES:
      return buttons_->button(QDialogButtonBox::Yes);
    case MBID_NO:
      return buttons_->button(QDialogButtonBox::No);
    default:
      return nullptr;
  }
}

// As wide as the text's longest line (up to a comfortable line's length) and the whole title
// want, as tall as the wrapped text, but never larger than the screen: the text wraps further,
// and scrolls only where even that is too tall.
void MessageBox::FitTo(const QWidget* over) {
  constexpr int kLineCharacters = 64;
  auto* column = qobject_cast<QVBoxLayout*>(layout());
  const QMargins margins = column->contentsMargins();
  auto* body = qobject_cast<QHBoxLayout*>(column->itemAt(0)->layout());
  const int beside_text = margins.left() + margins.right() +
                          (icon_ != nullptr ? icon_->sizeHint().width() + body->spacing() : 0);
  const int below_text =
      margins.top() + margins.bottom() + column->spacing() + buttons_->sizeHint().height();
  // Measured on a copy: the view lays out its own document only as it shows it.
  const std::unique_ptr<QTextDocument> document(view_->document()->clone());
  document->setDefaultFont(view_->font());
  document->setTextWidth(-1);
  // A pixel more than the longest line, for the cursor that a selection by keyboard shows.
  const int longest_line = static_cast<int>(std::ceil(document->idealWidth())) + 1;
  const int comfortable = fontMetrics().averageCharWidth() * kLineCharacters;
  const int wanted = std::max({std::min(longest_line, comfortable) + beside_text,
                               WidthForTitle(*this, windowTitle()),
                               buttons_->sizeHint().width() + margins.left() + margins.right()});
  const QSize room = RoomForBox(*this, over);
  const int width = std::min(wanted, room.width());
  int text_width = std::max(1, width - beside_text);
  document->setTextWidth(text_width);
  int text_height = static_cast<int>(std::ceil(document->size().height()));
  if (text_height + below_text > room.height()) {
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_height = std::max(2 * fontMetrics().lineSpacing(), room.height() - below_text);
  }
  view_->setFixedSize(text_width, text_height);
  setFixedSize(width, text_height + below_text);
  PlaceOver(*this, over);
}

ULONG WinMessageBox(HWND, HWND owner, std::string_view text, std::string_view title, USHORT,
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
  MessageBox box(WindowOfBox(owner),
                 QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                 QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), question,
                 (style & MB_QUERY) != 0, (style & MB_DEFBUTTON2) != 0);
  box.setWindowModality(Qt::ApplicationModal);
  RunBox(box);
  // Closed without a press, or by the program's end: as No.
  return box.answer();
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
  QWidget* over = WindowOfBox(owner);
  QFileDialog box(over, QString::fromStdString(dialog->pszTitle), QString(), pattern);
  box.setAcceptMode(QFileDialog::AcceptOpen);
  box.setFileMode(QFileDialog::ExistingFile);
  // Its own size where the screen has room for it, else the screen's, and over the window.
  box.resize(box.sizeHint().boundedTo(RoomForBox(box, over)));
  PlaceOver(box, over);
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
