// The window with real widgets on Qt's offscreen platform: validation, direction detection,
// commands, the About box, drops, placement and the saved rectangle, and whole runs.
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/des_workers.h"
#include "app/vexlan.h"
#include "filecrypt/des_container.h"
#include "held_run.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/password_rules.h"
#include "platform/profile.h"
#include "platform/qt/back_end.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/menus_icons.h"
#include "platform/qt/message_box.h"
#include "platform/qt/next_box_answer.h"
#include "platform/thread.h"
#include "support/files.h"
#include "support/reference_container.h"
#include "support/run_lock.h"
#include "support/test_services.h"
#include "vexlan_version.h"
#include "window_system_double.h"

namespace pm {
// Drives the real main dialog with clicks, keys, drops and window messages, then checks its
// widgets, the program's global selection and the files on disk. The fixture gives a test its own
// directory and settings folder, resets the globals, and at the end waits for the worker before it
// takes the hooks away and destroys the window. Boxes are mostly answered by a hook set before the
// action that raises them; two tests let the real box appear and dismiss it from a timer. Runs
// work on their own thread, so a test waits for the running flag, joins, and delivers posted
// messages before it looks at the outcome.
std::ostream& operator<<(std::ostream& out, const SWP& swp) {
  return out << "(" << swp.x << ", " << swp.y << ", " << swp.cx << " x " << swp.cy << ")";
}
}  // namespace pm

namespace {

using namespace pm;
using testing_support::Bytes;
using testing_support::HeldRun;
using testing_support::HoldAsAnotherRun;
using testing_support::InodeOf;
using testing_support::TempDir;
using testing_support::TheWindowSystem;

constexpr int kRunTimeoutMs = 120000;
// The title of every box and the About box's text: the program and the build's version.
const std::string kBoxTitle = std::string("Vexlan ") + VEXLAN_VERSION;

// Notes every status text the workers put into the dialog's status line, in order, and
// whether Start could be pressed as it showed.
class StatusRecorder {
 public:
  StatusRecorder(HWND dialog, QWidget* start) {
    TheWindowSystem().OnShown([this, dialog, start](HWND to, std::string_view text) {
      if (to != dialog) return;
      texts.emplace_back(text);
      start_enabled.push_back(start->isEnabled());
      shown.push_back(WinQueryWindowText(WinWindowFromID(dialog, vexlan::kStatusLine)));
    });
  }
  ~StatusRecorder() { TheWindowSystem().OnShown(nullptr); }
  StatusRecorder(const StatusRecorder&) = delete;
  StatusRecorder& operator=(const StatusRecorder&) = delete;
  std::vector<std::string> texts;
  std::vector<bool> start_enabled;
  std::vector<std::string> shown;  // the status line with each text
};

// A message box as the user saw it.
struct SeenBox {
  std::string title;
  std::string text;
  bool no_icon;
  bool only_ok;
  bool modal;
  int worker_running;  // bThreadRunning while it showed
};

MessageBox* OpenBox() {
  return dynamic_cast<MessageBox*>(QApplication::activeModalWidget());
}

// Dismisses every real message box that comes up with OK, after noting what it showed.
class BoxWatcher {
 public:
  BoxWatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      MessageBox* box = OpenBox();
      if (box == nullptr) return;
      seen.push_back({box->windowTitle().toStdString(), box->text().toStdString(), !box->hasIcon(),
                      box->button(MBID_OK) != nullptr && box->button(MBID_YES) == nullptr,
                      box->isModal(), vexlan::bThreadRunning.load()});
      if (while_open) while_open(*box);
      (box->button(MBID_OK) != nullptr ? box->button(MBID_OK) : box->button(MBID_NO))->click();
    });
    timer_.start(5);
  }
  std::vector<SeenBox> seen;
  std::function<void(MessageBox& box)> while_open;

 private:
  // The connection ends with its sender. As the timer is a member, the lambda that holds this
  // cannot be called once the watcher is gone.
  QTimer timer_;
};

struct Buttons {
  bool encode_checked, encode_enabled, decode_checked, decode_enabled;
  bool operator==(const Buttons&) const = default;
};
constexpr Buttons kUntouched{false, true, false, true};
constexpr Buttons kEncode{true, true, false, false};
constexpr Buttons kDecode{false, false, true, true};
constexpr Buttons kNoDirection{false, false, false, false};

// What a drop's source learns.
struct DropAnswer {
  // True when both the enter and the move event were accepted, which is what lets a source drop at
  // that place.
  bool drag_accepted;
  bool drop_accepted;
  // IgnoreAction tells the source that nothing was done, so a source that offered a move has no
  // reason to delete its file.
  Qt::DropAction action;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

Bytes ContainerOf(const Bytes& plain) {
  return testing_support::ReferenceEncode(plain, "secret1");
}

// What a run on path leaves when it is killed (SIGKILL, a crash, a power cut) once it has
// written what path now holds: its working copy beside path with the bytes path had before, and
// no run holding either. Returns the copy's path.
std::string LeaveInterruptedRun(const std::string& path, const Bytes& before, const Bytes& now) {
  testing_support::WriteFile(path, before);
  platform::Result<platform::RegularFile> file = platform::OpenRegularFile(path);
  if (!file) return "";
  platform::Result<platform::WorkingCopy> copy =
      platform::MakeWorkingCopy(*vexlan::pRunServices.load(), *file);
  if (!copy) return "";
  testing_support::WriteFile(path, now);  // in place: the inode stays
  return copy->path;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    vexlan::bInfileSelected = 0;
    vexlan::szName.clear();
    vexlan::StoreSelection("", 0);
    vexlan::bCancelRequested.store(false);
    window_services_ = vexlan::pRunServices.exchange(&run_services_);
  }
  void TearDown() override {
    SetNextBoxAnswer(nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(vexlan::bThreadRunning.load() == 0, kRunTimeoutMs);
    vexlan::WaitForDesWorkers();
    TheWindowSystem().OnHandingOver(nullptr);
    vexlan::pRunServices.store(window_services_);
    recorder_.reset();
    if (hwnd_ != nullptr) WinDestroyWindow(hwnd_);
  }

  HWND Open() {
    hwnd_ = vexlan::ShowMainDialog();
    // ASSERT macros return without a value and so cannot be used in a function that returns a
    // handle; ADD_FAILURE records the failure instead.
    if (hwnd_ == nullptr) ADD_FAILURE() << "the main dialog did not load";
    recorder_ = std::make_unique<StatusRecorder>(hwnd_, Control(vexlan::kStartButton));
    return hwnd_;
  }
  QWidget* Control(ULONG id) { return WinWindowFromID(hwnd_, id); }
  // The casts here and in the next two helpers give null when the control is of another class, so
  // a wrong id shows as a null pointer and not as a misread widget.
  QLineEdit* Entry(ULONG id) { return qobject_cast<QLineEdit*>(Control(id)); }
  QLabel* Label(ULONG id) { return qobject_cast<QLabel*>(Control(id)); }
  QAbstractButton* Button(ULONG id) { return qobject_cast<QAbstractButton*>(Control(id)); }
  std::string Title() { return hwnd_->windowTitle().toStdString(); }
  std::string Status() { return Label(vexlan::kStatusLine)->text().toStdString(); }
  // A reference to the living list: it grows as status texts are delivered, also between two uses
  // within one test.
  const std::vector<std::string>& StatusTexts() { return recorder_->texts; }

  Buttons DirectionButtons() {
    QAbstractButton* encode = Button(vexlan::kEncodeButton);
    QAbstractButton* decode = Button(vexlan::kDecodeButton);
    return {encode->isChecked(), encode->isEnabled(), decode->isChecked(), decode->isEnabled()};
  }

  // Types text key by key, as the user would; keys beyond ASCII carry their character.
  static void Type(QWidget* entry, const QString& text) {
    // One event goes out for each UTF-16 unit. The euro sign is one unit and arrives whole; a
    // character beyond U+FFFF would arrive as two halves.
    for (const QChar c : text)
      QTest::sendKeyEvent(QTest::Click, entry, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
  void TypePasswords(const QString& first, const QString& second) {
    // Both fields are emptied first, so that the new passwords replace the old ones. A run leaves
    // the fields filled, and typing alone would append.
    Entry(vexlan::kPasswordField)->clear();
    Entry(vexlan::kVerifyField)->clear();
    Type(Entry(vexlan::kPasswordField), first);
    Type(Entry(vexlan::kVerifyField), second);
  }

  // Answers every box from now on, each question with yes (OK to the rest), and notes them;
  // while_asked runs while the first question shows.
  void AnswerEveryBox(bool yes, std::function<void()> while_asked = nullptr) {
    // The hook answers one box, so it sets itself again for the next. The answers go on until a
    // test calls SetNextBoxAnswer with null.
    SetNextBoxAnswer([this, yes, while_asked](const BoxRequest& request) {
      asked_.push_back(request);
      // The request has just been added to asked_, so a count of 1 means that this is the first
      // question. The count covers the whole list: a test that wants while_asked to run again must
      // clear asked_ first.
      const bool first_question = request.kind == BoxRequest::Kind::kQuestion &&
                                  std::count_if(asked_.begin(), asked_.end(), [](const auto& r) {
                                    return r.kind == BoxRequest::Kind::kQuestion;
                                  }) == 1;
      // Runs before the answer is given, so whatever it changes is in place when the program acts
      // on the answer. One test uses this to let another run take the working copy at that moment.
      if (first_question && while_asked) while_asked();
      AnswerEveryBox(yes, while_asked);
      return BoxAnswer{yes, ""};
    });
  }
  // The boxes in the order they came. Tests empty it themselves between steps.
  std::vector<BoxRequest> asked_;
  std::vector<BoxRequest::Kind> AskedKinds() {
    std::vector<BoxRequest::Kind> kinds;
    for (const BoxRequest& request : asked_) kinds.push_back(request.kind);
    return kinds;
  }
  // Lets the messages posted to the dialog (the offer after a selection) be handled.
  static void HandlePosted() {
    DeliverQueued();
    // Delivers what is already posted and does not wait for more. Whoever needs a worker's last
    // text must therefore join the worker first.
    QCoreApplication::sendPostedEvents();
  }

  // The next box's text, answered at once.
  void CatchNextMessage() {
    // Unlike AnswerEveryBox this does not set itself again, so it serves one box and must be
    // called anew before the next.
    SetNextBoxAnswer([this](const BoxRequest& request) {
      messages_.push_back(request.text);
      return BoxAnswer{};
    });
  }
  std::vector<std::string> messages_;

  // A true mouse click, which Qt withholds from a disabled button. Tests that want a press to
  // reach the program all the same send WM_COMMAND instead.
  void PressStart() { QTest::mouseClick(Button(vexlan::kStartButton), Qt::LeftButton); }

  // File > Open through the menu, the file dialog answered with path (empty: cancelled).
  void OpenThroughMenu(const std::string& path, BoxRequest* request = nullptr) {
    // Set before the menu entry is triggered, because the file dialog is asked for while trigger()
    // still runs. A caller's request is filled in at that time as well.
    SetNextBoxAnswer([path, request](const BoxRequest& asked) {
      if (request != nullptr) *request = asked;
      return BoxAnswer{!path.empty(), path};
    });
    MenuAction("&Open")->trigger();
  }
  // Looks one level below the menu bar and compares the whole text, including the ampersand of the
  // keyboard shortcut, so the caller has to write "&Open". The result is null when nothing
  // matches.
  QAction* MenuAction(const QString& text) {
    auto* bar = qobject_cast<QMenuBar*>(WinWindowFromID(hwnd_, FID_MENU));
    for (QAction* menu : bar->actions())
      for (QAction* action : menu->menu()->actions())
        if (action->text() == text) return action;
    ADD_FAILURE() << "no menu entry " << text.toStdString();
    return nullptr;
  }

  // Runs the message loop as main does; true when something asked for its end within the time.
  bool MessageLoopEnds() {
    // The loop ends in either case, since the guard posts WM_QUIT itself when the time is up; the
    // flag tells the two apart. A close carried out before this call counts too: its request to
    // quit is still waiting when the loop starts.
    bool timed_out = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
      timed_out = true;
      WinPostMsg(hwnd_, WM_QUIT, 0, 0);
    });
    guard.start(kRunTimeoutMs);
    WinRunMessageLoop();
    return !timed_out;
  }

  // Until the worker (a run, or a put-back) has ended and the window has seen it: its last status
  // text shown, Start enabled again.
  void WaitForRunEnd() {
    // The order matters. The flag falls while events are still handled, the join makes sure that
    // the worker posts nothing more, and only then is the last text certain to be in the queue.
    QTRY_VERIFY_WITH_TIMEOUT(vexlan::bThreadRunning.load() == 0, kRunTimeoutMs);
    vexlan::WaitForDesWorkers();
    HandlePosted();  // the last status text
    // Start's return comes by another way than the last text, so it is waited for and not just
    // read.
    QTRY_VERIFY(Button(vexlan::kStartButton)->isEnabled());
  }

  // Drags and drops uri_list on the dialog at the middle of target, offering actions.
  DropAnswer Drop(QWidget* target, const QByteArray& uri_list,
                  Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
    // File managers offer the names as text too, which an entry field would take.
    QMimeData data;
    // The list is sent as given, so tests can offer several files, a remote address or nothing at
    // all.
    data.setData("text/uri-list", uri_list);
    data.setText(QString::fromUtf8(uri_list));
    // The position is in the dialog's coordinates and the events go to its native window, so that
    // Qt finds the widget under the pointer itself, as in a real drag. This is how a drop on an
    // entry field shows whether the field keeps it for itself.
    const QPoint at = target->mapTo(hwnd_, target->rect().center());
    QWindow* window = hwnd_->windowHandle();
    // Qt needs the full sequence: the enter and move events settle which widget takes the drag,
    // and the drop then goes to that widget.
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    return {enter.isAccepted() && move.isAccepted(), drop.isAccepted(), drop.dropAction()};
  }

  // A file manager's drop of one file on the dialog.
  void DropPath(const std::string& path) {
    // toEncoded writes blanks and bytes beyond ASCII as percent codes, as the list format demands.
    // The answer to the drop is left aside here.
    Drop(hwnd_, QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded());
  }

  // The dialog's visible state and the selection, to compare before and after.
  std::vector<std::string> Snapshot() {
    // The four button flags become one string of digits: untouched buttons give 0101 and a decode
    // direction gives 0011. A failed comparison then shows which part of the dialog changed.
    const Buttons buttons = DirectionButtons();
    return {Title(),
            Entry(vexlan::kPasswordField)->text().toStdString(),
            Entry(vexlan::kVerifyField)->text().toStdString(),
            Status(),
            std::to_string(buttons.encode_checked) + std::to_string(buttons.encode_enabled) +
                std::to_string(buttons.decode_checked) + std::to_string(buttons.decode_enabled),
            hwnd_->isVisible() ? "visible" : "hidden",
            vexlan::szFileName,
            vexlan::szName,
            std::to_string(vexlan::bInfileSelected)};
  }

  // A box's frame lies on the screen, its middle on the window's as far as the screen lets it.
  void ExpectOnTheScreenOverTheWindow(const QRect& frame, const std::string& label) {
    const QRect screen = hwnd_->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(frame))
        << label << ": " << frame.width() << " x " << frame.height() << " at " << frame.x() << ", "
        << frame.y() << " on " << screen.width() << " x " << screen.height();
    const QPoint middle = hwnd_->frameGeometry().center();
    const QRect reachable =
        screen.adjusted(frame.width() / 2, frame.height() / 2, -(frame.width() - frame.width() / 2),
                        -(frame.height() - frame.height() / 2));
    const QPoint wanted(std::clamp(middle.x(), reachable.left(), reachable.right() + 1),
                        std::clamp(middle.y(), reachable.top(), reachable.bottom() + 1));
    EXPECT_LE((frame.center() - wanted).manhattanLength(), 2)
        << label << ": " << frame.center().x() << ", " << frame.center().y() << " for "
        << wanted.x() << ", " << wanted.y();
  }

  // Below the folder that SetUp names in XDG_CONFIG_HOME, so the settings of the user who runs the
  // tests are not touched.
  std::string ProfileFile() { return dir_ / "config/Vexlan/settings"; }
  void WriteProfile(const vexlan::WindowSettings& rectangle) {
    // Goes through the program's own writer, so the file has the format that the program reads.
    // The global settings keep this rectangle as well. The order is x, y, width, height.
    vexlan::settings = rectangle;
    vexlan::WriteSettings();
  }
  std::optional<SWP> Position() {
    SWP swp;
    // Positions count upwards from the bottom edge, to the window's lower left corner, unlike
    // Qt's, which count downwards from the top.
    if (!WinQueryWindowPos(hwnd_, &swp)) return std::nullopt;
    return swp;
  }

  TempDir dir_;
  HWND hwnd_ = nullptr;
  DesktopScope desktop_;
  std::unique_ptr<StatusRecorder> recorder_;
  // What the window's runs are handed meanwhile: a test makes their copy's pieces small.
  testing_support::TestServices services_;
  const platform::RunServices run_services_ = services_.ForRuns();
  const platform::RunServices* window_services_ = nullptr;
};

TEST_F(WindowTest, StartChecksThePasswordsThenTheSelectionInThisOrder) {
  Open();
  const std::string file = dir_ / "plain.txt";
  testing_support::WriteFile(file, testing_support::BytesOf("some plain text\n"));
  // Many rows break several rules at once, so the message shows which check came first. "abcd" and
  // "wxyz" without a file are too short, different and without a selection, and get the message on
  // length; "secret1" and "secret2" without a file get the one on the mismatch.
  const struct {
    const char* label;
    QString first, second;
    bool selected;
    const char* message;
  } cases[] = {
      {"both short", "abcd", "abcd", true, "Passwords must be more than 4 characters!"},
      {"second short", "abcde", "abcd", true, "Passwords must be more than 4 characters!"},
      {"first short", "abcd", "abcde", true, "Passwords must be more than 4 characters!"},
      {"short and different: the length comes first", "abcd", "wxyz", false,
       "Passwords must be more than 4 characters!"},
      {"empty", "", "", true, "Passwords must be more than 4 characters!"},
      {"differ only in case", "Secret1", "secret1", true, "Passwords do not match !"},
      {"differ", "secret1", "secret2", false, "Passwords do not match !"},
      {"no file selected", "secret1", "secret1", false, "No file selected !"},
      {"a character code page 850 lacks", "price\u20ac1", "price\u20ac1", true,
       "The password holds a character that code page 850 does not have. Nothing was started."},
  };
  for (const auto& c : cases) {
    // An earlier row's selection would still stand, and the rows that need no file selected would
    // then test something else.
    vexlan::bInfileSelected = 0;
    if (c.selected) vexlan::SelectPath(hwnd_, file);
    TypePasswords(c.first, c.second);
    messages_.clear();
    CatchNextMessage();
    PressStart();
    EXPECT_EQ(messages_, std::vector<std::string>{c.message}) << c.label;
    EXPECT_EQ(vexlan::bThreadRunning.load(), 0) << c.label;
    EXPECT_EQ(Entry(vexlan::kPasswordField)->text(), c.first) << c.label;
    EXPECT_EQ(Entry(vexlan::kVerifyField)->text(), c.second) << c.label;
  }
  // Should a row have started a worker after all, it has ended before the file is compared, so its
  // changes cannot be missed.
  vexlan::WaitForDesWorkers();
  EXPECT_EQ(testing_support::ReadFile(file), testing_support::BytesOf("some plain text\n"));
}

// The template's text limit is the longest password that Start takes.
TEST_F(WindowTest, EntryFieldsHideTheTextAndRefuseACharacterPastTheLongestPassword) {
  Open();
  constexpr auto kLongest = static_cast<qsizetype>(platform::kMaxPasswordLength);
  for (ULONG id : {vexlan::kPasswordField, vexlan::kVerifyField}) {
    QLineEdit* entry = Entry(id);
    EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
    Type(entry, QString(kLongest + 1, 'x'));
    EXPECT_EQ(entry->text().size(), kLongest) << id;
  }
  // Only the buttons and the entry fields take the focus.
  for (ULONG id : {vexlan::kStartButton, vexlan::kPasswordField, vexlan::kVerifyField,
                   vexlan::kEncodeButton, vexlan::kDecodeButton})
    EXPECT_NE(Control(id)->focusPolicy() & Qt::TabFocus, 0) << id;
  EXPECT_EQ(Control(vexlan::kStatusLine)->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(Title(), "Vexlan");
  EXPECT_EQ(DirectionButtons(), kUntouched);
}

// A pasted password goes in whole, and one too long is refused with a word: nothing starts.
TEST_F(WindowTest, APastedPasswordTooLongIsRefusedAndStartsNothing) {
  Open();
  const std::string file = dir_ / "plain.txt";
  testing_support::WriteFile(file, testing_support::BytesOf("plain\n"));
  vexlan::SelectPath(hwnd_, file);
  HandlePosted();
  const QString too_long(static_cast<qsizetype>(platform::kMaxPasswordLength) + 1, 'p');
  QGuiApplication::clipboard()->setText(too_long);
  for (ULONG id : {vexlan::kPasswordField, vexlan::kVerifyField}) {
    Entry(id)->clear();
    QTest::keyClick(Entry(id), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Entry(id)->text(), too_long) << id;
  }
  CatchNextMessage();
  PressStart();
  EXPECT_EQ(messages_, std::vector<std::string>{"Passwords must be at most 50 characters."});
  EXPECT_EQ(vexlan::bThreadRunning.load(), 0);
  vexlan::WaitForDesWorkers();
  EXPECT_EQ(testing_support::ReadFile(file), testing_support::BytesOf("plain\n"));
}

// Tab to Start, and Return, Enter or Space starts the run; the focus stays on Start through the
// run, so that the next key starts the next run, and the passwords stay as they were.
TEST_F(WindowTest, TheKeyThatStartsARunStartsTheNextOneAndLeavesThePasswords) {
  Open();
  const std::string file = dir_ / "data.bin";
  const Bytes original = testing_support::RandomBytes(20000, 6);
  testing_support::WriteFile(file, original);
  vexlan::SelectPath(hwnd_, file);
  HandlePosted();
  QWindow* window = hwnd_->windowHandle();
  QTest::keyClicks(hwnd_->focusWidget(), "secret1");
  QTest::keyClick(window, Qt::Key_Tab);
  QTest::keyClicks(hwnd_->focusWidget(), "secret1");
  QTest::keyClick(window, Qt::Key_Tab);
  ASSERT_EQ(hwnd_->focusWidget(), Control(vexlan::kStartButton));
  const struct {
    const char* label;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* final_text;
  } presses[] = {
      {"Return", Qt::Key_Return, Qt::NoModifier, "finished encoding"},
      {"Enter on the keypad", Qt::Key_Enter, Qt::KeypadModifier, "finished decoding"},
      {"Space", Qt::Key_Space, Qt::NoModifier, "finished encoding"},
  };
  for (const auto& press : presses) {
    recorder_->texts.clear();
    QTest::keyClick(window, press.key, press.modifiers);
    EXPECT_FALSE(Button(vexlan::kStartButton)->isEnabled()) << press.label << ": not started";
    WaitForRunEnd();
    ASSERT_FALSE(StatusTexts().empty()) << press.label;
    EXPECT_EQ(StatusTexts().back(), press.final_text) << press.label;
    EXPECT_EQ(hwnd_->focusWidget(), Control(vexlan::kStartButton)) << press.label;
    for (ULONG id : {vexlan::kPasswordField, vexlan::kVerifyField}) {
      EXPECT_EQ(Entry(id)->text(), "secret1") << press.label;
      EXPECT_FALSE(Entry(id)->hasSelectedText()) << press.label;
    }
  }
  EXPECT_TRUE(filecrypt::IsDesContainer(testing_support::ReadFile(file)));
  // Where the user put the focus during the run, it stays.
  QTest::keyClick(window, Qt::Key_Return);
  Entry(vexlan::kVerifyField)->setFocus();
  WaitForRunEnd();
  EXPECT_EQ(hwnd_->focusWidget(), Control(vexlan::kVerifyField));
  EXPECT_EQ(testing_support::ReadFile(file), original);
}

// Another file selected while a run works: the run's texts, its last one too, name the run's
// file, so that none reads as the outcome of the file shown; shown again, the run's file gets its
// texts as they are.
TEST_F(WindowTest, WhileAnotherFileIsShownTheRunsTextsNameTheRunsFile) {
  Open();
  const std::string big = dir_ / "big2g.bin";
  const std::string letter = dir_ / "letter.txt";
  testing_support::WriteFile(big, testing_support::RandomBytes(100000, 3));
  const Bytes letter_text = testing_support::BytesOf("Dear all,\n");
  testing_support::WriteFile(letter, letter_text);
  vexlan::SelectPath(hwnd_, big);
  HandlePosted();
  TypePasswords("secret1", "secret1");
  services_.files.copy_piece = 4096;
  auto held = std::make_unique<HeldRun>("copying");
  PressStart();
  ASSERT_TRUE(held->Reached());
  HandlePosted();
  EXPECT_EQ(Status(), "preparing");

  OpenThroughMenu(letter);
  HandlePosted();
  EXPECT_EQ(Title(), "letter.txt");
  EXPECT_EQ(Status(), "preparing (big2g.bin)");
  EXPECT_EQ(DirectionButtons(), kEncode);
  // The run's own file, shown again while the run rewrites it, offers no direction yet.
  vexlan::SelectPath(hwnd_, big);
  HandlePosted();
  EXPECT_EQ(Status(), "preparing");
  EXPECT_EQ(DirectionButtons(), kNoDirection);
  vexlan::SelectPath(hwnd_, letter);
  HandlePosted();
  const std::size_t before_letter = recorder_->shown.size();
  held->Release();
  WaitForRunEnd();
  ASSERT_GT(recorder_->shown.size(), before_letter);
  for (std::size_t i = before_letter; i < recorder_->shown.size(); ++i)
    EXPECT_EQ(recorder_->shown[i], recorder_->texts[i] + " (big2g.bin)");
  EXPECT_EQ(Status(), "finished encoding (big2g.bin)");
  EXPECT_EQ(Title(), "letter.txt");
  EXPECT_EQ(DirectionButtons(), kEncode);
  EXPECT_EQ(testing_support::ReadFile(letter), letter_text);
  EXPECT_TRUE(filecrypt::IsDesContainer(testing_support::ReadFile(big)));
  // Selected once the run has ended, a file starts with an empty status line.
  vexlan::SelectPath(hwnd_, big);
  HandlePosted();
  EXPECT_EQ(Status(), "");
  EXPECT_EQ(DirectionButtons(), kDecode);
}

TEST_F(WindowTest, DetectionSetsTheDirectionFromTheFirstBytes) {
  Open();
  const Bytes container = [&] {
    const std::string plain = dir_ / "container";
    testing_support::WriteFile(plain, testing_support::RandomBytes(100, 3));
    vexlan::StoreSelection(plain, 100);
    EXPECT_TRUE(vexlan::StartDesWorker(vexlan::DesDirection::kEncode, "secret1", nullptr));
    WaitForRunEnd();
    return testing_support::ReadFile(plain);
  }();
  const struct {
    const char* label;
    Bytes bytes;
    Buttons expected;
  } cases[] = {
      {"a container", container, kDecode},
      {"a note that begins DESIGN", testing_support::BytesOf("DESIGN of the office\n"), kEncode},
      {"a note that begins Notes on DES", testing_support::BytesOf("Notes on DES keys\n"), kEncode},
      {"DES and a zero, then text",
       testing_support::BytesOf(std::string("DES \0 typed by hand\n", 21)), kEncode},
      {"two bytes", testing_support::BytesOf("DE"), kEncode},
      {"empty", Bytes{}, kEncode},
  };
  for (const auto& c : cases) {
    const std::string file = dir_ / "probe";
    testing_support::WriteFile(file, c.bytes);
    vexlan::SelectPath(hwnd_, file);
    EXPECT_EQ(DirectionButtons(), c.expected) << c.label;
    EXPECT_EQ(Title(), "probe") << c.label;
  }
}

// A file that cannot be worked on is selected all the same, with no direction; a box names it
// and the cause, at the selection and again at Start, which starts nothing.
TEST_F(WindowTest, AFileThatCannotBeUsedIsNamedWithTheCauseAndGetsNoDirection) {
  Open();
  const std::string fifo = dir_ / "a fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(dir_ / "gone", dir_ / "dangling");
  std::filesystem::create_directory(dir_ / "folder");
  const struct {
    const char* label;
    std::string path;
    const char* cause;
  } cases[] = {
      {"missing", dir_ / "missing", "No such file or directory"},
      {"a dangling link", dir_ / "dangling", "No such file or directory"},
      {"a directory", dir_ / "folder", "is a directory"},
      {"a FIFO", fifo, "is a FIFO"},
  };
  const std::string plain = dir_ / "plain.txt";
  testing_support::WriteFile(plain, testing_support::BytesOf("plain\n"));
  TypePasswords("secret1", "secret1");
  for (const auto& c : cases) {
    vexlan::SelectPath(hwnd_, plain);  // a direction offered before
    HandlePosted();
    messages_.clear();
    CatchNextMessage();
    vexlan::SelectPath(hwnd_, c.path);
    EXPECT_EQ(DirectionButtons(), kNoDirection) << c.label;
    EXPECT_EQ(vexlan::szFileName, c.path) << c.label;
    EXPECT_TRUE(messages_.empty()) << c.label << ": not before the selection is over";
    HandlePosted();
    CatchNextMessage();
    PressStart();
    ASSERT_EQ(messages_.size(), 2u) << c.label;
    for (const std::string& said : messages_) {
      EXPECT_TRUE(Contains(said, c.path) && Contains(said, c.cause)) << c.label << ": " << said;
    }
    EXPECT_EQ(messages_[0], messages_[1]) << c.label;
    EXPECT_EQ(vexlan::bThreadRunning.load(), 0) << c.label;
    EXPECT_TRUE(Button(vexlan::kStartButton)->isEnabled()) << c.label;
  }
}

// A container that another run is rewriting gets no direction while the run holds it; Start
// finds it once the run has let go.
TEST_F(WindowTest, AFileThatAnotherRunHoldsGetsItsDirectionWhenStartIsPressedAfterwards) {
  Open();
  const std::string file = dir_ / "held.bin";
  const Bytes original = testing_support::RandomBytes(3000, 17);
  testing_support::WriteFile(file, ContainerOf(original));
  platform::FileLock other_run = HoldAsAnotherRun(file);
  ASSERT_TRUE(other_run.held());
  messages_.clear();
  CatchNextMessage();
  vexlan::SelectPath(hwnd_, file);
  HandlePosted();
  EXPECT_EQ(DirectionButtons(), kNoDirection);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(Contains(messages_[0], "Another run is working on " + file)) << messages_[0];
  TypePasswords("secret1", "secret1");
  CatchNextMessage();
  PressStart();
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[1], messages_[0]);
  EXPECT_EQ(vexlan::bThreadRunning.load(), 0);
  other_run = platform::FileLock();
  PressStart();
  EXPECT_EQ(DirectionButtons(), kDecode);
  WaitForRunEnd();
  EXPECT_EQ(StatusTexts().back(), "finished decoding");
  EXPECT_EQ(testing_support::ReadFile(file), original);
}

TEST_F(WindowTest, FileOpenSelectsTheChosenFileAndACancelSelectsTheCurrentOneAgain) {
  Open();
  const std::string file = dir_ / "notes.txt";
  testing_support::WriteFile(file, ContainerOf(testing_support::BytesOf("notes")));
  BoxRequest asked;
  OpenThroughMenu("", &asked);  // cancelled with nothing selected: nothing changes
  EXPECT_EQ(asked.kind, BoxRequest::Kind::kFileOpen);
  EXPECT_EQ(asked.title, "File Open");
  EXPECT_EQ(asked.text, "*.*");
  EXPECT_EQ(vexlan::bInfileSelected, 0);
  EXPECT_EQ(Title(), "Vexlan");

  OpenThroughMenu(file);
  EXPECT_EQ(vexlan::szFileName, file);
  EXPECT_EQ(vexlan::szName, "notes.txt");
  EXPECT_EQ(Title(), "notes.txt");
  EXPECT_EQ(DirectionButtons(), kDecode);

  testing_support::WriteFile(file, testing_support::BytesOf("plain now"));
  OpenThroughMenu("");
  EXPECT_EQ(vexlan::szFileName, file);
  EXPECT_EQ(DirectionButtons(), kEncode) << "the cancel refreshed the direction";
}

TEST_F(WindowTest, EverySelectionEmptiesTheStatusLineAndGivesTheFirstFieldTheKeys) {
  Open();
  const std::string file = dir_ / "notes.txt";
  const Bytes original = testing_support::BytesOf("my notes\n");
  testing_support::WriteFile(file, original);
  // What the last run said, the keyboard elsewhere and a password typed, as a new selection
  // finds them.
  const auto stale = [&] {
    WinSetWindowText(Control(vexlan::kStatusLine), "finished decoding");
    Entry(vexlan::kPasswordField)->setText("typed");
    Entry(vexlan::kPasswordField)->selectAll();
    Button(vexlan::kStartButton)->setFocus();
  };
  const struct {
    const char* label;
    std::function<void()> select;
    const char* status;
  } ways[] = {
      {"File > Open", [&] { OpenThroughMenu(file); }, ""},
      {"File > Open, cancelled", [&] { OpenThroughMenu(""); }, ""},
      {"a drop", [&] { DropPath(file); }, ""},
      {"vexlan FILE", [&] { vexlan::SelectPath(hwnd_, file); }, ""},
      // The put-back that follows says how it went.
      {"a selection, then a put-back",
       [&] {
         LeaveInterruptedRun(file, original, ContainerOf(original));
         AnswerEveryBox(
             true, [&] { WinSetWindowText(Control(vexlan::kStatusLine), "finished decoding"); });
         vexlan::SelectPath(hwnd_, file);
         HandlePosted();
         WaitForRunEnd();
         SetNextBoxAnswer(nullptr);
         EXPECT_EQ(testing_support::ReadFile(file), original);
       },
       "put back"},
  };
  for (const auto& way : ways) {
    stale();
    way.select();
    EXPECT_EQ(Status(), way.status) << way.label;
    EXPECT_EQ(hwnd_->focusWidget(), Entry(vexlan::kPasswordField)) << way.label;
    EXPECT_FALSE(Entry(vexlan::kPasswordField)->hasSelectedText()) << way.label;
    // Keys typed now reach the first field, after what it holds, as the window hands them on.
    for (const char key : std::string("pass1")) QTest::keyClick(hwnd_->windowHandle(), key);
    EXPECT_EQ(Entry(vexlan::kPasswordField)->text(), "typedpass1") << way.label;
    EXPECT_EQ(Title(), "notes.txt") << way.label;
  }
}

TEST_F(WindowTest, EscAndUnknownCommandsLeaveTheDialogAsItWas) {
  Open();
  const std::string file = dir_ / "f.txt";
  testing_support::WriteFile(file, testing_support::BytesOf("text"));
  vexlan::SelectPath(hwnd_, file);
  // The passwords differ on purpose: if a key or a command did act as Start, the mismatch would
  // raise a box, and the hook set below would note it in messages_.
  TypePasswords("secret1", "secret2");
  const std::vector<std::string> before = Snapshot();
  CatchNextMessage();
  // A focused field sees the key before the dialog does, so both places are tried.
  for (QWidget* focus : {static_cast<QWidget*>(hwnd_), Control(vexlan::kPasswordField)}) {
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_EQ(Snapshot(), before) << "Esc";
  }
  // Besides the two standard commands, an ordinary unknown number and the largest one that a
  // USHORT holds.
  for (USHORT id : {DID_OK, DID_CANCEL, USHORT{999}, USHORT{0xFFFF}}) {
    WinSendMsg(hwnd_, WM_COMMAND, MPFROM2SHORT(id, 0), 0);
    EXPECT_EQ(Snapshot(), before) << "command " << id;
  }
  EXPECT_EQ(WinSendMsg(hwnd_, WM_INITMENU, MPFROMSHORT(256), 0), 256u);
  EXPECT_EQ(WinSendMsg(hwnd_, DM_RENDERCOMPLETE, 0, 0), 0u);
  EXPECT_EQ(Snapshot(), before);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(messages_.empty()) << messages_.front();
}

TEST_F(WindowTest, AboutBoxIsCentredWithoutTitleBarOpensOnceAndClosesOnAnyCommandOrKey) {
  Open();
  const auto about_boxes = [this] {
    std::vector<QWidget*> found;
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window != hwnd_ && window->isVisible() && WinQueryWindowUShort(window, QWS_ID) == 257)
        found.push_back(window);
    return found;
  };
  const auto key = [](Qt::Key pressed, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    return [pressed, modifiers](QWidget* about) {
      QTest::keyClick(about->windowHandle(), pressed, modifiers);
    };
  };
  const auto command = [](USHORT id) {
    return [id](QWidget* about) { WinSendMsg(about, WM_COMMAND, MPFROM2SHORT(id, 0), 0); };
  };
  const struct {
    const char* label;
    std::function<void(QWidget* about)> close;
  } ways[] = {
      {"OK clicked",
       [](QWidget* about) {
         QTest::mouseClick(qobject_cast<QAbstractButton*>(WinWindowFromID(about, DID_OK)),
                           Qt::LeftButton);
       }},
      {"Return", key(Qt::Key_Return)},
      {"Enter on the keypad", key(Qt::Key_Enter, Qt::KeypadModifier)},
      {"Esc", key(Qt::Key_Escape)},
      {"DID_CANCEL", command(DID_CANCEL)},
      {"any other command", command(4711)},
  };
  for (const auto& way : ways) {
    MenuAction("&About")->trigger();
    MenuAction("&About")->trigger();  // chosen twice: still one box
    ASSERT_EQ(about_boxes().size(), 1u) << way.label;
    // Gone once its handling is over, which a key's delivery may already include.
    const QPointer<QWidget> about = about_boxes().front();
    EXPECT_EQ(WinQueryWindowText(WinWindowFromID(about, vexlan::kVersionText)), kBoxTitle);
    EXPECT_TRUE(about->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(about->focusWidget(), WinWindowFromID(about, DID_OK)) << way.label;
    const QRect screen = about->screen()->geometry();
    EXPECT_LE(std::abs(about->geometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(about->geometry().center().y() - screen.center().y()), 1);
    // The main dialog can be used meanwhile.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    messages_.clear();
    CatchNextMessage();
    PressStart();
    EXPECT_EQ(messages_, std::vector<std::string>{"Passwords must be more than 4 characters!"});
    way.close(about);
    EXPECT_TRUE(about.isNull() || !about->isVisible()) << way.label;
    QTRY_VERIFY(about.isNull());
  }
  EXPECT_TRUE(hwnd_->isVisible());
}

// Each icon is loaded once, however often a dialog asks for it: opening the About box again and
// again, or asking for the system's icon, takes no more of them.
TEST_F(WindowTest, EachIconIsLoadedOnceHoweverOftenItIsAskedFor) {
  Open();
  const HPOINTER main_icon = WinLoadPointer(HWND_DESKTOP, vexlan::kMainDialogId);
  const HPOINTER about_icon = WinLoadPointer(HWND_DESKTOP, 1);
  const HPOINTER system_icon = WinQuerySysPointer(HWND_DESKTOP, SPTR_APPICON);
  ASSERT_NE(main_icon, 0u);
  ASSERT_NE(about_icon, 0u);
  ASSERT_NE(system_icon, 0u);
  EXPECT_EQ((std::set<HPOINTER>{main_icon, about_icon, system_icon}.size()), 3u);
  // The one that the main dialog shows is the one it loaded at its start.
  EXPECT_EQ(hwnd_->windowIcon().cacheKey(), PointerIcon(main_icon).cacheKey());
  for (int round = 0; round < 20; ++round) {
    MenuAction("&About")->trigger();
    QWidget* about = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->isVisible() && WinQueryWindowUShort(window, QWS_ID) == vexlan::kAboutDialogId)
        about = window;
    ASSERT_NE(about, nullptr) << round;
    WinSendMsg(about, WM_COMMAND, MPFROM2SHORT(DID_OK, 0), 0);
    QTRY_VERIFY(!about->isVisible());
    EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, vexlan::kMainDialogId), main_icon) << round;
    EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, 1), about_icon) << round;
    EXPECT_EQ(WinQuerySysPointer(HWND_DESKTOP, SPTR_APPICON), system_icon) << round;
  }
  EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, 4711), 0u) << "no such icon among the resources";
  EXPECT_EQ(WinQuerySysPointer(HWND_DESKTOP, 4711), 0u) << "no such system icon";
}

TEST_F(WindowTest, FileQuitAndControlQCloseAsTheWindowsCloseDoes) {
  for (const bool by_key : {false, true}) {
    std::filesystem::remove_all(dir_ / "config");
    Open();
    EXPECT_EQ(MenuAction("&Quit")->shortcut(), QKeySequence("Ctrl+Q"));
    if (by_key)
      QTest::keyClick(hwnd_->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    else
      MenuAction("&Quit")->trigger();
    EXPECT_EQ(testing_support::ReadFile(ProfileFile()).size(), 16u) << by_key;
    EXPECT_TRUE(MessageLoopEnds()) << by_key;
    WinDestroyWindow(std::exchange(hwnd_, nullptr));
  }
}

TEST_F(WindowTest, DropSelectsTheFirstLocalFileAndIsAnsweredAsNotDone) {
  Open();
  const std::string folder = dir_ / "drop folder";
  std::filesystem::create_directories(folder);
  const std::string plain = folder + "/first file.txt";
  const std::string second = folder + "/second";
  const std::string unusual = folder + "/f\xC3\xBCr mich";
  testing_support::WriteFile(plain, testing_support::BytesOf("plain"));
  testing_support::WriteFile(second, ContainerOf(testing_support::BytesOf("second")));
  testing_support::WriteFile(unusual, ContainerOf({}));
  // Past 100 bytes for the name and 260 for the path.
  const std::string deep = folder + "/" + std::string(120, 'd') + "/" + std::string(120, 'e');
  std::filesystem::create_directories(deep);
  const std::string long_name(150, 'n');
  const std::string long_path = deep + "/" + long_name;
  testing_support::WriteFile(long_path, testing_support::BytesOf("plain"));
  const auto uri = [](const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded() + "\r\n";
  };
  const struct {
    const char* label;
    QByteArray uri_list;
    ULONG target;  // the control dropped on; 0: the dialog's free space
    Qt::DropActions offered;
    std::string path, name;
    Buttons buttons;
  } cases[] = {
      {"one file", uri(plain), 0, Qt::CopyAction, plain, "first file.txt", kEncode},
      {"several: the first counts", uri(second) + uri(plain), 0, Qt::CopyAction, second, "second",
       kDecode},
      {"blanks and non-ASCII, percent-encoded", uri(unusual), 0, Qt::CopyAction, unusual,
       "f\xC3\xBCr mich", kDecode},
      {"a path past 260 bytes", uri(long_path), 0, Qt::CopyAction, long_path, long_name, kEncode},
      {"onto an entry field", uri(second), vexlan::kPasswordField, Qt::CopyAction, second, "second",
       kDecode},
      {"onto Start", uri(plain), vexlan::kStartButton, Qt::CopyAction, plain, "first file.txt",
       kEncode},
      {"onto the status line", uri(second), vexlan::kStatusLine, Qt::CopyAction, second, "second",
       kDecode},
      {"a source that offers only a move", uri(plain), vexlan::kVerifyField, Qt::MoveAction, plain,
       "first file.txt", kEncode},
  };
  for (const auto& c : cases) {
    QWidget* target = c.target == 0 ? hwnd_ : Control(c.target);
    const DropAnswer answer = Drop(target, c.uri_list, c.offered);
    EXPECT_TRUE(answer.drag_accepted) << c.label;
    EXPECT_FALSE(answer.drop_accepted) << c.label;
    EXPECT_EQ(answer.action, Qt::IgnoreAction) << c.label;
    EXPECT_EQ(vexlan::szFileName, c.path) << c.label;
    EXPECT_EQ(vexlan::szName, c.name) << c.label;
    EXPECT_EQ(Title(), c.name) << c.label;
    EXPECT_EQ(DirectionButtons(), c.buttons) << c.label;
    EXPECT_TRUE(Entry(vexlan::kPasswordField)->text().isEmpty()) << c.label;
    EXPECT_TRUE(Entry(vexlan::kVerifyField)->text().isEmpty()) << c.label;
  }
  // Drops without a local file change nothing, and are answered as not done all the same.
  const std::vector<std::string> before = Snapshot();
  for (const QByteArray& nothing_local :
       {QByteArray("https://example.org/file.txt\r\n"), QByteArray("file://elsewhere/etc/x\r\n"),
        QByteArray("")}) {
    const DropAnswer answer = Drop(hwnd_, nothing_local);
    EXPECT_FALSE(answer.drop_accepted);
    EXPECT_EQ(answer.action, Qt::IgnoreAction);
    EXPECT_EQ(Snapshot(), before) << nothing_local.toStdString();
  }
  for (const std::string& path : {plain, second, unusual, long_path})
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

// A drop's string handles hold their strings only as long as its records hold the handles: the
// layer keeps none of them, however many drops come.
TEST(DragStringHandleTest, AStringGoesWithTheTransferRecordThatHoldsItsHandle) {
  std::weak_ptr<const std::string> mechanism, render_to;
  {
    const std::unique_ptr<DRAGTRANSFER> transfer = DrgAllocDragtransfer(1);
    ASSERT_NE(transfer, nullptr);
    transfer->hstrSelectedRMF = DrgAddStrHandle("<DRM_TEST,DRF_TEXT>");
    transfer->hstrRenderToName = DrgAddStrHandle("TESTEST");
    EXPECT_EQ(DrgQueryStrName(transfer->hstrSelectedRMF), "<DRM_TEST,DRF_TEXT>");
    EXPECT_EQ(DrgQueryStrName(transfer->hstrRenderToName), "TESTEST");
    mechanism = transfer->hstrSelectedRMF;
    render_to = transfer->hstrRenderToName;
  }
  EXPECT_TRUE(mechanism.expired());
  EXPECT_TRUE(render_to.expired());
  EXPECT_EQ(DrgQueryStrName(nullptr), "");
}

TEST_F(WindowTest, SelectionOffersToPutBackWhatAnInterruptedRunLeft) {
  Open();
  Bytes original = testing_support::BytesOf("plain text first\n");
  const Bytes random = testing_support::RandomBytes(4000, 21);
  original.insert(original.end(), random.begin(), random.end());
  const Bytes container = ContainerOf(original);
  ASSERT_TRUE(filecrypt::IsDesContainer(container));
  // Killed halfway: the container's first half over the file, the rest still the original's.
  Bytes half(container.begin(), container.begin() + original.size() / 2);
  half.insert(half.end(), original.begin() + original.size() / 2, original.end());
  enum class Held { kNothing, kCopy, kFile };  // by a run that still works
  enum Answer { kYes, kNo, kYesButTaken };     // taken: by another run while the box asks
  const struct {
    const char* label;
    const Bytes& written;  // what the file holds after the interrupted run
    int copies;            // interrupted runs beside it
    Held held;
    Answer answer;
    std::string boxes;  // in order: '?' a question, '!' a message
    const char* said;   // in the last box
    bool put_back;      // the file holds the original afterwards, else what was written
  } cases[] = {
      {"killed halfway, put back", half, 1, Held::kNothing, kYes, "?!",
       "holds its original bytes again", true},
      {"killed after the last block, put back", container, 1, Held::kNothing, kYes, "?!",
       "holds its original bytes again", true},
      {"killed halfway, answered No", half, 1, Held::kNothing, kNo, "?", "", false},
      {"a stale copy of a file that is whole", original, 1, Held::kNothing, kYes, "?!",
       "already held the bytes", true},
      {"another run takes the copy meanwhile", half, 1, Held::kNothing, kYesButTaken, "?!",
       "was not put back: a running run holds", false},
      {"two copies: named, each with its command", half, 2, Held::kNothing, kYes, "!",
       "with one of these commands:\n\nvexlan-cli recover --from ", false},
      {"the copy held by a running run", half, 1, Held::kCopy, kYes, "", "", false},
      {"the file held by a running run: said, with no direction", half, 1, Held::kFile, kYes, "!",
       "Another run is working on", false},
      {"no copy", half, 0, Held::kNothing, kYes, "", "", false},
  };
  int number = 0;
  for (const auto& c : cases) {
    const std::string folder = dir_ / ("case" + std::to_string(++number));
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/data.bin";
    testing_support::WriteFile(file, c.written);
    std::vector<std::string> copies;
    for (int i = 0; i < c.copies; ++i)
      copies.push_back(LeaveInterruptedRun(file, original, c.written));
    const ino_t inode = InodeOf(file);
    platform::FileLock running;
    if (c.held == Held::kCopy) running = HoldAsAnotherRun(copies.front());
    if (c.held == Held::kFile) running = HoldAsAnotherRun(file);
    platform::FileLock taker;
    asked_.clear();
    AnswerEveryBox(c.answer != kNo, [&] {
      if (c.answer == kYesButTaken) taker = HoldAsAnotherRun(copies.front());
    });
    vexlan::SelectPath(hwnd_, file);
    HandlePosted();
    WaitForRunEnd();
    SetNextBoxAnswer(nullptr);

    std::string boxes;
    for (const BoxRequest& box : asked_)
      boxes += box.kind == BoxRequest::Kind::kQuestion ? '?' : '!';
    EXPECT_EQ(boxes, c.boxes) << c.label;
    if (!asked_.empty()) {
      for (const std::string& copy : copies) {
        if (c.held != Held::kFile) {
          EXPECT_TRUE(Contains(asked_.front().text, copy))
              << c.label << ": " << asked_.front().text;
        }
      }
      EXPECT_TRUE(Contains(asked_.back().text, c.said)) << c.label << ": " << asked_.back().text;
      EXPECT_EQ(asked_.front().title, kBoxTitle) << c.label;
    }
    EXPECT_EQ(testing_support::ReadFile(file), c.put_back ? original : c.written) << c.label;
    EXPECT_EQ(InodeOf(file), inode) << c.label;
    for (const std::string& copy : copies)
      EXPECT_EQ(std::filesystem::exists(copy), !c.put_back) << c.label << ": " << copy;
    // The selection as the file is now: its length, its title, its direction (the original is
    // plain text; what the runs wrote begins as a container).
    EXPECT_EQ(vexlan::desheader.length, std::filesystem::file_size(file)) << c.label;
    EXPECT_EQ(Title(), "data.bin") << c.label;
    EXPECT_EQ(DirectionButtons(), c.held == Held::kFile ? kNoDirection
                                  : c.put_back          ? kEncode
                                                        : kDecode)
        << c.label;
  }
}

// Of several working copies the user picks one: each comes with the command that puts the file
// back from it, a line of its own that a shell reads as those words.
TEST_F(WindowTest, SeveralCopiesAreEachGivenTheCommandThatPutsTheFileBackFromIt) {
  Open();
  const std::string folder = dir_ / "my files";
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/it's my notes.txt";
  const Bytes original = testing_support::BytesOf("notes\n");
  const std::vector<std::string> copies = {
      LeaveInterruptedRun(file, original, ContainerOf(original)),
      LeaveInterruptedRun(file, original, ContainerOf(original))};
  CatchNextMessage();
  vexlan::SelectPath(hwnd_, file);
  HandlePosted();
  ASSERT_EQ(messages_.size(), 1u);
  std::vector<std::vector<std::string>> commands;
  std::istringstream lines(messages_.front());
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("vexlan-cli ")) continue;
    const std::string script = dir_ / "words.sh";
    testing_support::WriteFile(
        script, testing_support::BytesOf("set -- " + line + "\nprintf '%s\\n' \"$@\"\n"));
    std::unique_ptr<FILE, int (*)(FILE*)> shell(::popen(("sh '" + script + "'").c_str(), "r"),
                                                ::pclose);
    ASSERT_NE(shell, nullptr);
    std::vector<std::string> words;
    for (char word[4096]; std::fgets(word, sizeof word, shell.get()) != nullptr;)
      words.emplace_back(word, std::strlen(word) - 1);
    commands.push_back(words);
  }
  std::vector<std::vector<std::string>> expected;
  for (const std::string& copy : copies)
    expected.push_back({"vexlan-cli", "recover", "--from", copy, file});
  std::sort(expected.begin(), expected.end());  // the copies come sorted by name
  EXPECT_EQ(commands, expected) << messages_.front();
  EXPECT_TRUE(Contains(messages_.front(), "\n" + file)) << "the file on a line of its own";
}

TEST_F(WindowTest, EveryWayOfSelectingOffersTheCopyAndStartAsksAgainAfterNo) {
  Open();
  const std::string file = dir_ / "notes.txt";
  const Bytes original = testing_support::BytesOf("my notes, not yet encoded\n");
  // The header and the first block of the container, the rest still the original's.
  Bytes written = ContainerOf(original);
  written.resize(28);
  written.insert(written.end(), original.begin() + 8, original.end());
  const std::string copy = LeaveInterruptedRun(file, original, written);
  const struct {
    const char* label;
    std::function<void()> select;
  } ways[] = {
      {"File > Open", [&] { OpenThroughMenu(file); }},
      {"a drop", [&] { DropPath(file); }},
      {"vexlan FILE", [&] { vexlan::SelectPath(hwnd_, file); }},
  };
  for (const auto& way : ways) {
    way.select();
    asked_.clear();
    AnswerEveryBox(false);
    HandlePosted();
    SetNextBoxAnswer(nullptr);
    ASSERT_EQ(AskedKinds(), std::vector<BoxRequest::Kind>{BoxRequest::Kind::kQuestion})
        << way.label;
    EXPECT_TRUE(Contains(asked_.front().text, copy)) << way.label;
    EXPECT_EQ(vexlan::szFileName, file) << way.label;
  }
  const BoxRequest offered = asked_.front();
  ASSERT_EQ(DirectionButtons(), kDecode);
  TypePasswords("secret1", "secret1");
  // Answered No, Start asks the same again; No once more leaves everything as it is.
  const std::vector<std::string> before = Snapshot();
  asked_.clear();
  AnswerEveryBox(false);
  PressStart();
  SetNextBoxAnswer(nullptr);
  ASSERT_EQ(AskedKinds(), std::vector<BoxRequest::Kind>{BoxRequest::Kind::kQuestion});
  EXPECT_EQ(asked_.front().text, offered.text);
  EXPECT_EQ(asked_.front().title, kBoxTitle);
  EXPECT_EQ(vexlan::bThreadRunning.load(), 0) << "nothing started";
  EXPECT_TRUE(Button(vexlan::kStartButton)->isEnabled());
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(testing_support::ReadFile(file), written);
  EXPECT_EQ(testing_support::ReadFile(copy), original);
  // Yes puts the file back, and starts nothing: the direction found now is the user's to see.
  asked_.clear();
  AnswerEveryBox(true);
  PressStart();
  WaitForRunEnd();
  SetNextBoxAnswer(nullptr);
  ASSERT_EQ(AskedKinds(), (std::vector<BoxRequest::Kind>{BoxRequest::Kind::kQuestion,
                                                         BoxRequest::Kind::kMessage}));
  EXPECT_TRUE(Contains(asked_.back().text, "holds its original bytes again")) << asked_.back().text;
  EXPECT_EQ(vexlan::bThreadRunning.load(), 0) << "nothing started";
  EXPECT_EQ(testing_support::ReadFile(file), original);
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_EQ(DirectionButtons(), kEncode);
  // With nothing left to put back, Start starts the run.
  CatchNextMessage();
  PressStart();
  WaitForRunEnd();
  EXPECT_TRUE(messages_.empty()) << messages_.front();
  EXPECT_EQ(Status(), "finished encoding");
  EXPECT_TRUE(filecrypt::IsDesContainer(testing_support::ReadFile(file)));
}

// Yes to the question: a worker of its own puts the file back, with its progress in the status
// line and Start disabled, while the window answers; a close waits for it, as for a run.
TEST_F(WindowTest, PuttingBackRunsOnAThreadOfItsOwnAndACloseWaitsForIt) {
  Open();
  const std::string file = dir_ / "film.mkv";
  const Bytes original = testing_support::RandomBytes(300000, 12);
  const std::string copy = LeaveInterruptedRun(file, original, ContainerOf(original));
  services_.files.copy_piece = 4096;
  HeldRun held("putting back 1");  // once the put-back has begun to copy
  asked_.clear();
  AnswerEveryBox(true);
  vexlan::SelectPath(hwnd_, file);
  HandlePosted();
  ASSERT_TRUE(held.Reached());
  HandlePosted();
  EXPECT_TRUE(Status().starts_with("putting back ")) << Status();
  EXPECT_FALSE(Button(vexlan::kStartButton)->isEnabled());
  EXPECT_EQ(DirectionButtons(), kNoDirection) << "the file is being rewritten";
  // The window answers meanwhile: keys reach the fields, and the menu opens the About box.
  for (ULONG id : {vexlan::kPasswordField, vexlan::kVerifyField}) {
    Entry(id)->clear();
    QTest::keyClicks(Entry(id), "typed meanwhile");
    EXPECT_EQ(Entry(id)->text(), "typed meanwhile");
  }
  MenuAction("&About")->trigger();
  QWidget* about = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && WinQueryWindowUShort(window, QWS_ID) == 257) about = window;
  ASSERT_NE(about, nullptr);
  WinSendMsg(about, WM_COMMAND, MPFROM2SHORT(DID_OK, 0), 0);
  // Start starts nothing while the file is put back.
  WinSendMsg(hwnd_, WM_COMMAND, MPFROM2SHORT(vexlan::kStartButton, 0), 0);
  hwnd_->close();
  EXPECT_TRUE(hwnd_->isVisible());
  EXPECT_FALSE(std::filesystem::exists(ProfileFile())) << "closed while the file went back";
  EXPECT_TRUE(Label(vexlan::kClosingNote)->isVisible());
  EXPECT_EQ(Label(vexlan::kClosingNote)->text(),
            "The window closes when the file has been put back.");
  held.Release();
  QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(ProfileFile()), kRunTimeoutMs);
  EXPECT_TRUE(MessageLoopEnds()) << "the close, once carried out, ends the loop";
  vexlan::WaitForDesWorkers();
  SetNextBoxAnswer(nullptr);
  EXPECT_EQ(testing_support::ReadFile(file), original);
  EXPECT_FALSE(std::filesystem::exists(copy));
  ASSERT_EQ(AskedKinds(), (std::vector<BoxRequest::Kind>{BoxRequest::Kind::kQuestion,
                                                         BoxRequest::Kind::kMessage}));
  EXPECT_TRUE(Contains(asked_.back().text, "holds its original bytes again")) << asked_.back().text;
  // The texts: from 0 up to 100, then the end.
  ASSERT_GE(StatusTexts().size(), 3u);
  EXPECT_EQ(StatusTexts().front(), "putting back 0 %");
  EXPECT_EQ(StatusTexts()[StatusTexts().size() - 2], "putting back 100 %");
  EXPECT_EQ(StatusTexts().back(), "put back");
  EXPECT_EQ(std::count(StatusTexts().begin(), StatusTexts().end(), "preparing"), 0)
      << "no run was started";
  EXPECT_EQ(DirectionButtons(), kEncode);
}

// Under Wayland the window cannot know its place: a close writes its size and keeps the place
// that was saved, where the next start under X11 puts it.
TEST_F(WindowTest, UnderWaylandACloseWritesOnlyTheSize) {
  TheWindowSystem().SuggestPosition(40, 30);
  const struct {
    const char* label;
    std::optional<vexlan::WindowSettings> saved;
    LONG x, y;  // written
  } cases[] = {
      {"a place saved", vexlan::WindowSettings{700, 300, 260, 200}, 700, 300},
      {"nothing saved: the first start's place", std::nullopt, 40, 30},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_ / "config");
    if (c.saved) WriteProfile(*c.saved);
    TheWindowSystem().SetPlatformName("wayland");
    Open();
    const QSize size = hwnd_->size();
    if (c.saved) {
      EXPECT_EQ(size, QSize(c.saved->cx, c.saved->cy)) << c.label << ": the size is applied";
    }
    hwnd_->close();
    EXPECT_TRUE(MessageLoopEnds()) << c.label;
    WinDestroyWindow(std::exchange(hwnd_, nullptr));
    TheWindowSystem().SetPlatformName("");
    ASSERT_TRUE(vexlan::ReadSettings()) << c.label;
    EXPECT_EQ(vexlan::settings.x, c.x) << c.label;
    EXPECT_EQ(vexlan::settings.y, c.y) << c.label;
    EXPECT_EQ(vexlan::settings.cx, size.width()) << c.label;
    EXPECT_EQ(vexlan::settings.cy, size.height()) << c.label;
    Open();
    EXPECT_EQ(*Position(), (SWP{0, size.height(), size.width(), c.y, c.x})) << c.label;
    WinDestroyWindow(std::exchange(hwnd_, nullptr));
  }
}

TEST_F(WindowTest, EntryTextIsReadAsWholeCharactersOfUtf8) {
  Open();
  const QString texts[] = {
      "plain ascii",
      QString::fromUtf8("f\xC3\xBCr m\xC3\xA9"),                        // two bytes each
      QString::fromUtf8("\xE2\x82\xAC and \xE2\x80\x94"),               // three
      QString::fromUtf8("clef \xF0\x9D\x84\x9E and \xF0\x9F\x94\x91"),  // four: surrogate pairs
  };
  for (const QString& text : texts) {
    WinSetWindowText(Control(vexlan::kPasswordField), text.toStdString());
    const QByteArray utf8 = text.toUtf8();
    // From room for nothing but the closing zero up to one byte more than the whole text needs, so
    // each possible cut through a character is tried.
    for (std::size_t room = 1; room <= static_cast<std::size_t>(utf8.size()) + 2; ++room) {
      // Filled with x, so that a missing zero after the text is noticed.
      std::vector<char> buffer(room, 'x');
      const std::size_t length = WinQueryDlgItemText(hwnd_, vexlan::kPasswordField, buffer);
      // The longest start of the text that fits whole characters into room - 1 bytes.
      std::size_t expected = std::min<std::size_t>(utf8.size(), room - 1);
      // Steps back while the cut would fall on a continuation byte, one of the form 10xxxxxx. For
      // the euro sign in a buffer of 3, the start is 2; bytes 2 and 1 are continuations, so 0
      // remains and nothing of the character is stored. Byte 0 begins a character, so the count
      // cannot fall below zero.
      while (expected < static_cast<std::size_t>(utf8.size()) &&
             (static_cast<unsigned char>(utf8[static_cast<qsizetype>(expected)]) & 0xC0) == 0x80)
        --expected;
      // Ends the test on a mismatch, because the next two lines use the length as an index.
      ASSERT_EQ(length, expected) << text.toStdString() << " into " << room;
      EXPECT_EQ(std::string(buffer.data(), length), utf8.left(expected).toStdString());
      EXPECT_EQ(buffer[length], '\0');
    }
  }
  // A half of a surrogate pair is no character: it becomes U+FFFD.
  Entry(vexlan::kPasswordField)->setText(QString(QChar(0xD800)) + "a");
  std::array<char, 16> buffer{};
  const std::size_t length = WinQueryDlgItemText(hwnd_, vexlan::kPasswordField, buffer);
  EXPECT_EQ(std::string(buffer.data(), length),
            "\xEF\xBF\xBD"
            "a");
}

TEST_F(WindowTest, AProcessThatHasReadThePasswordsCannotBeDumped) {
  Open();
  const std::string file = dir_ / "f.bin";
  testing_support::WriteFile(file, testing_support::RandomBytes(400, 8));
  vexlan::SelectPath(hwnd_, file);
  // The first pair is refused for its length and the second starts a run, but the passwords are
  // read in both cases, so both must change the flag.
  for (const auto& [first, second] : {std::pair{"abc", "abc"}, std::pair{"secret1", "secret1"}}) {
    // Set back for each pair, since the first press leaves the process at 0 and the second would
    // then prove nothing.
    ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
    TypePasswords(first, second);
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1) << "typed, not yet read: " << first;
    // The first pair raises the message on length, which needs an answer or the press would not
    // return.
    AnswerEveryBox(true);
    PressStart();
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0) << "read at Start: " << first;
    // For the refused pair no worker runs, and this returns after a short look.
    WaitForRunEnd();
    SetNextBoxAnswer(nullptr);
  }
  EXPECT_EQ(Status(), "finished encoding");
}

TEST_F(WindowTest, FirstStartAtTheSuggestedPositionKeptInsideTopAndRightEdges) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  struct Case {
    const char* label;
    LONG x, y;
  };
  const Case cases[] = {
      {"inside", 100, 50},
      {"past the right edge", screen.width() - 20, 50},
      {"past the top edge", 100, screen.height() - 20},
      {"past both", screen.width() - 5, screen.height() - 5},
  };
  for (const Case& c : cases) {
    TheWindowSystem().SuggestPosition(c.x, c.y);
    Open();
    const SWP placed = *Position();
    // The menu bar takes no room from the controls.
    const QRect client = Control(vexlan::kStatusLine)->parentWidget()->rect();
    for (ULONG id : {vexlan::kEncodeButton, vexlan::kDecodeButton, vexlan::kStatusLine,
                     vexlan::kPasswordField, vexlan::kVerifyField, vexlan::kStartButton})
      EXPECT_TRUE(client.contains(Control(id)->geometry())) << c.label << ": control " << id;
    EXPECT_GT(WinQuerySysValue(hwnd_, SV_CYMENU), 0);
    EXPECT_EQ(placed.x, std::min(c.x, screen.width() - placed.cx)) << c.label;
    EXPECT_EQ(placed.y, std::min(c.y, screen.height() - placed.cy)) << c.label;
    WinDestroyWindow(std::exchange(hwnd_, nullptr));
  }
}

TEST_F(WindowTest, SavedRectangleIsAppliedAndWrittenBackAtClose) {
  TheWindowSystem().SuggestPosition(10, 10);  // the first-start placement
  const struct {
    const char* label;
    std::optional<vexlan::WindowSettings> saved;
    std::optional<Bytes> file;  // in place of a saved rectangle
    bool applied;
  } cases[] = {
      {"on the screen", vexlan::WindowSettings{200, 150, 333, 222}, {}, true},
      {"a settings file of 15 bytes", {}, Bytes(15, 0x10), false},
      {"no settings file", {}, {}, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_ / "config");
    if (c.saved) WriteProfile(*c.saved);
    if (c.file) {
      std::filesystem::create_directories(dir_ / "config/Vexlan");
      testing_support::WriteFile(ProfileFile(), *c.file);
    }
    Open();
    const SWP placed = *Position();
    if (c.applied) {
      EXPECT_EQ(placed, (SWP{0, c.saved->cy, c.saved->cx, c.saved->y, c.saved->x})) << c.label;
    } else {
      EXPECT_EQ(placed.x, 10) << c.label;
      EXPECT_EQ(placed.y, 10) << c.label;
    }
    // Moved, then closed: the rectangle of that moment goes into the profile, and the next
    // start brings it back.
    WinSetWindowPos(hwnd_, NULLHANDLE, 123, 97, placed.cx, placed.cy, SWP_MOVE | SWP_SIZE);
    hwnd_->close();
    EXPECT_EQ(testing_support::ReadFile(ProfileFile()).size(), 16u) << c.label;
    ASSERT_TRUE(vexlan::ReadSettings()) << c.label;
    EXPECT_EQ(vexlan::settings.x, 123) << c.label;
    EXPECT_EQ(vexlan::settings.y, 97) << c.label;
    EXPECT_EQ(vexlan::settings.cx, placed.cx) << c.label;
    EXPECT_EQ(vexlan::settings.cy, placed.cy) << c.label;
    EXPECT_TRUE(MessageLoopEnds()) << c.label << ": the close ends the loop";
    WinDestroyWindow(std::exchange(hwnd_, nullptr));
    Open();
    EXPECT_EQ(*Position(), (SWP{0, placed.cy, placed.cx, 97, 123})) << c.label;
    WinDestroyWindow(std::exchange(hwnd_, nullptr));
  }
}

// Run against one screen, and again against two side by side, the second taller (CTest runs
// this test under both configurations of the offscreen platform).
TEST_F(WindowTest, SavedRectangleComesBackWhereTheWholeWindowCanBeReached) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_TRUE(screens.size() == 1 || screens.size() == 2) << screens.size();
  const QRect a = screens[0]->availableGeometry();
  const QRect b = screens.size() == 2 ? screens[1]->availableGeometry() : QRect();
  if (screens.size() == 2) {
    ASSERT_TRUE(b.left() == a.right() + 1 && b.height() > a.height());
  }
  constexpr int kExact = -1;
  const struct {
    const char* label;
    int screen_count;
    QRect saved;               // the frame's top-left in Qt's coordinates, and the window's size
    int placed_on;             // the screen it is moved into, or kExact
    bool left_kept, top_kept;  // where it is moved no farther than needed
  } cases[] = {
      {"on the screen", 1, {a.left() + 200, a.top() + 150, 333, 222}, kExact, true, true},
      {"its lower part below the screen",
       1,
       {a.left() + 100, a.bottom() - 100, 300, 250},
       0,
       true,
       false},
      {"two pixels past the right edge",
       1,
       {a.right() + 1 - 300 + 2, a.top() + 100, 300, 250},
       0,
       false,
       true},
      {"its title bar above the screen",
       1,
       {a.left() + 300, a.top() - 80, 300, 250},
       0,
       true,
       false},
      {"past the right edge", 1, {a.right() - 100, a.top() + 100, 300, 250}, 0, false, true},
      {"past the left edge", 1, {a.left() - 50, a.top() + 100, 300, 250}, 0, false, true},
      {"larger than the screen",
       1,
       {a.left(), a.top(), a.width() + 200, a.height() + 100},
       0,
       true,
       true},
      {"wholly off to the right", 1, {a.right() + 500, a.top() + 20, 300, 200}, 0, false, true},
      {"on the second screen", 2, {b.left() + 300, b.top() + 500, 300, 250}, kExact, true, true},
      {"across both, mostly on the second",
       2,
       {b.left() - 100, b.top() + 100, 300, 250},
       1,
       false,
       true},
      {"below the first screen, where none is",
       2,
       {a.left() + 100, a.bottom() + 50, 300, 200},
       0,
       true,
       false},
      {"taller than the first, on the first",
       2,
       {a.left() + 10, a.top() + 10, 300, a.height() + 150},
       0,
       true,
       false},
      {"its title bar above the second screen",
       2,
       {b.left() + 400, b.top() - 60, 300, 250},
       1,
       true,
       false},
  };
  const int virtual_bottom = screens[0]->virtualGeometry().bottom() + 1;
  for (const auto& c : cases) {
    if (c.screen_count != screens.size()) continue;
    const SWP saved{0, c.saved.height(), c.saved.width(),
                    virtual_bottom - c.saved.top() - c.saved.height(), c.saved.left()};
    WriteProfile({saved.x, saved.y, saved.cx, saved.cy});
    Open();
    const QRect frame = hwnd_->frameGeometry();
    if (c.placed_on == kExact) {
      EXPECT_EQ(*Position(), saved) << c.label;
    } else {
      const QRect area = screens[c.placed_on]->availableGeometry();
      EXPECT_TRUE(area.contains(frame)) << c.label << ": " << frame.x() << ", " << frame.y();
      const bool fits = c.saved.width() <= area.width() && c.saved.height() <= area.height();
      if (fits)
        EXPECT_EQ(hwnd_->size(), c.saved.size()) << c.label << ": the size is kept";
      else
        EXPECT_TRUE(c.saved.size().boundedTo(hwnd_->size()) == hwnd_->size() &&
                    hwnd_->size() != c.saved.size())
            << c.label << ": shrunk";
      if (c.left_kept) {
        EXPECT_EQ(frame.left(), c.saved.left()) << c.label;
      }
      if (c.top_kept) {
        EXPECT_EQ(frame.top(), c.saved.top()) << c.label;
      }
    }
    EXPECT_TRUE(std::ranges::any_of(
        screens,
        [&](const QScreen* screen) { return screen->availableGeometry().contains(frame); }))
        << c.label << ": the whole window can be reached";
    WinDestroyWindow(std::exchange(hwnd_, nullptr));
  }
}

TEST_F(WindowTest, WindowSystemsThatPlaceWindowsThemselves) {
  // A question about the name of the Qt platform. Wayland leaves the placing of windows to the
  // compositor, and its platform has variants in the name, so a comparison with the bare word
  // would miss the last line.
  EXPECT_TRUE(PlatformPlacesWindows("xcb"));
  EXPECT_TRUE(PlatformPlacesWindows("offscreen"));
  EXPECT_FALSE(PlatformPlacesWindows("wayland"));
  EXPECT_FALSE(PlatformPlacesWindows("wayland-egl"));
}

TEST_F(WindowTest, EncodesThenTheNextStartDecodesWithStartDisabledMeanwhile) {
  Open();
  const std::string file = dir_ / "data.bin";
  const Bytes original = testing_support::RandomBytes(16000, 11);
  testing_support::WriteFile(file, original);
  OpenThroughMenu(file);
  ASSERT_EQ(DirectionButtons(), kEncode);
  TypePasswords("secret one", "secret one");
  PressStart();
  // Checked before any event is handled, so it is the click itself that disables Start and not a
  // later message from the worker.
  EXPECT_FALSE(Button(vexlan::kStartButton)->isEnabled()) << "at once";
  WaitForRunEnd();
  ASSERT_FALSE(StatusTexts().empty());
  EXPECT_EQ(StatusTexts().back(), "finished encoding");
  for (int percent = 10; percent <= 100; percent += 10)
    EXPECT_NE(
        std::find(StatusTexts().begin(), StatusTexts().end(), std::to_string(percent) + " % done"),
        StatusTexts().end())
        << percent;
  // The final text and Start's return reach the window by separate ways, in either order.
  EXPECT_EQ(std::vector<bool>(recorder_->start_enabled.begin(), recorder_->start_enabled.end() - 1),
            std::vector<bool>(StatusTexts().size() - 1, false))
      << "Start is disabled for every text the run shows while it works";
  // The worker wrote the container over the file itself, under the same name.
  EXPECT_TRUE(filecrypt::IsDesContainer(testing_support::ReadFile(file)));
  // The file is a container now, and the buttons say so; title and selection stay.
  EXPECT_EQ(DirectionButtons(), kDecode);
  EXPECT_EQ(Title(), "data.bin");
  EXPECT_EQ(vexlan::szFileName, file);

  // Empties the texts but not start_enabled, so from here on the entries of the two lists no
  // longer belong together.
  recorder_->texts.clear();
  // The passwords are still in the fields, and the direction is the one found at the end of the
  // first run.
  PressStart();  // without selecting the file again
  WaitForRunEnd();
  ASSERT_FALSE(StatusTexts().empty());
  EXPECT_EQ(StatusTexts().back(), "finished decoding");
  EXPECT_EQ(testing_support::ReadFile(file), original);
  EXPECT_EQ(DirectionButtons(), kEncode);
  // Nothing but the file is left: no working copy, and no settings folder, as the window has not
  // been closed.
  EXPECT_EQ(testing_support::DirectoryNames(dir_.path()), std::vector<std::string>{"data.bin"});
}

TEST_F(WindowTest, WrongPasswordBoxBlocksTheWorkerWithStartDisabledAndTheEndDetectsAfresh) {
  Open();
  const std::string file = dir_ / "secret.bin";
  testing_support::WriteFile(file, testing_support::RandomBytes(3000, 5));
  vexlan::SelectPath(hwnd_, file);
  TypePasswords("right one", "right one");
  PressStart();
  WaitForRunEnd();
  ASSERT_TRUE(filecrypt::IsDesContainer(testing_support::ReadFile(file)));
  ASSERT_EQ(DirectionButtons(), kDecode);

  TypePasswords("wrong one", "wrong one");
  BoxWatcher boxes;
  bool second_started = true;
  bool start_enabled = true;
  const Bytes written_meanwhile = testing_support::BytesOf("written by another program\n");
  boxes.while_open = [&](MessageBox&) {
    // The worker waits for the box; Start shows that it cannot be pressed, and a press that
    // comes all the same finds the worker running and starts nothing.
    start_enabled = Button(vexlan::kStartButton)->isEnabled();
    WinSendMsg(hwnd_, WM_COMMAND, MPFROM2SHORT(vexlan::kStartButton, 1), 0);
    second_started = vexlan::bThreadRunning.load() == 0;
    testing_support::WriteFile(file, written_meanwhile);
  };
  PressStart();
  QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1u, kRunTimeoutMs);
  WaitForRunEnd();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_FALSE(start_enabled);
  // A failed run, too, ends with the direction of the file as it is now.
  EXPECT_EQ(DirectionButtons(), kEncode);
  const SeenBox& box = boxes.seen.front();
  EXPECT_EQ(box.title, kBoxTitle);
  EXPECT_EQ(box.text, "DES wrong password");
  EXPECT_TRUE(box.no_icon);
  EXPECT_TRUE(box.only_ok);
  EXPECT_TRUE(box.modal);
  EXPECT_EQ(box.worker_running, 1);
  EXPECT_FALSE(second_started);
  EXPECT_EQ(testing_support::ReadFile(file), written_meanwhile) << "the run wrote nothing";
  EXPECT_EQ(vexlan::tempHwnd.load(), nullptr);
}

// Run on a screen of 1280 x 800, and again on one of 800 x 600 at scale 2 (CTest runs this test
// under both).
TEST_F(WindowTest, MessageBoxesShowTheWholeTextAsGivenAndFitTheScreen) {
  Open();
  // Names with blanks, hyphens and dots, and one of 200 characters, longer than a line.
  const std::string folder =
      dir_ / "Drop Folder/annual-report-2024-final-version/scans from the old office";
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/" + std::string(196, 'm') + ".txt";
  const Bytes original = testing_support::BytesOf("the minutes\n");
  const std::string copy = LeaveInterruptedRun(file, original, ContainerOf(original));
  const std::string gone = folder + "/gone-away-file.bin";
  const std::string failure = "Decoding failed: cannot read " + gone + ". The file is unchanged.";
  const struct {
    const char* label;
    std::function<void()> show;
    std::vector<std::string> paths;      // named in the text
    std::optional<std::string> message;  // the text given, where the test gives it
  } boxes_shown[] = {
      {"a short message",
       [] { platform::CurrentDesktop().ShowMessage("DES wrong password"); },
       {},
       "DES wrong password"},
      {"the recovery question",
       [&] {
         vexlan::SelectPath(hwnd_, file);
         HandlePosted();
       },
       {file, copy},
       std::nullopt},
      {"a failure that names a path",
       [&] { platform::CurrentDesktop().ShowMessage(failure); },
       {folder},
       failure},
  };
  const QRect screen = hwnd_->screen()->availableGeometry();
  for (const auto& shown : boxes_shown) {
    BoxWatcher boxes;
    boxes.while_open = [&](MessageBox& box) {
      const QString text = box.text();
      QTextEdit* view = box.textView();
      // The text as given, byte for byte: no mark inserted where a line may break or not.
      if (shown.message) {
        EXPECT_EQ(text.toStdString(), *shown.message) << shown.label;
      }
      EXPECT_FALSE(std::ranges::any_of(text, [](QChar c) {
        return c.category() == QChar::Other_Format || c == QChar::Nbsp;
      })) << shown.label;
      EXPECT_EQ(view->toPlainText(), text) << shown.label;
      // Copied whole, the text is the text; a path selected in it is the path of a file.
      QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
      EXPECT_EQ(QGuiApplication::clipboard()->text(), text) << shown.label;
      for (const std::string& path : shown.paths) {
        const qsizetype at = text.indexOf(QString::fromStdString(path));
        ASSERT_GE(at, 0) << shown.label << ": " << path;
        QTextCursor cursor(view->document());
        cursor.setPosition(static_cast<int>(at));
        cursor.setPosition(static_cast<int>(at + QString::fromStdString(path).size()),
                           QTextCursor::KeepAnchor);
        view->setTextCursor(cursor);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        const std::string copied = QGuiApplication::clipboard()->text().toStdString();
        EXPECT_EQ(copied, path) << shown.label;
        EXPECT_TRUE(std::filesystem::exists(copied)) << shown.label << ": " << copied;
      }
      // The box, framed, lies on the screen over the window and belongs to it, with only a close
      // button and the window's icon; it is as wide as its title wants where it can be.
      ExpectOnTheScreenOverTheWindow(box.frameGeometry(), shown.label);
      EXPECT_EQ(box.parentWidget(), hwnd_) << shown.label;
      EXPECT_TRUE(box.windowFlags().testFlag(Qt::WindowCloseButtonHint)) << shown.label;
      EXPECT_FALSE(box.windowFlags() &
                   (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint))
          << shown.label;
      EXPECT_EQ(box.windowIcon().cacheKey(), hwnd_->windowIcon().cacheKey()) << shown.label;
      QFont title_font = box.font();
      title_font.setBold(true);
      const QFontMetrics title_metrics(title_font);
      const int title_width =
          title_metrics.horizontalAdvance(box.windowTitle()) + 5 * title_metrics.height() * 3 / 2;
      EXPECT_GE(box.width(), std::min(title_width, screen.width() - 10)) << shown.label;
      const int line_width = view->viewport()->width();
      // Every line shows whole, and all lines show, by scrolling where the screen is too small
      // for them; a path breaks after a separator, a hyphen or a blank, inside a name only where
      // the name is longer than a line.
      const int text_height = static_cast<int>(view->document()->size().height());
      if (screen.height() >= 600) {
        EXPECT_LE(text_height, view->viewport()->height()) << shown.label << ": it scrolls";
      } else if (text_height > view->viewport()->height()) {
        EXPECT_TRUE(view->verticalScrollBar()->isVisible()) << shown.label;
        EXPECT_EQ(view->verticalScrollBar()->maximum(), text_height - view->viewport()->height())
            << shown.label;
      }
      for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
          const QTextLine line = layout->lineAt(i);
          EXPECT_LE(line.naturalTextWidth(), line_width) << shown.label;
          const qsizetype at = block.position() + line.textStart();
          if (i == 0) continue;
          for (const std::string& path : shown.paths) {
            const qsizetype start = text.indexOf(QString::fromStdString(path));
            if (at <= start || at >= start + QString::fromStdString(path).size()) continue;
            if (QString("/- ").contains(text[at - 1])) continue;
            const qsizetype name_start = text.lastIndexOf('/', at) + 1;
            const qsizetype name_end = text.indexOf('/', at);
            const QString name =
                text.mid(name_start, (name_end < 0 ? text.size() : name_end) - name_start);
            EXPECT_GT(view->fontMetrics().horizontalAdvance(name), line_width)
                << shown.label << ": a break inside " << name.toStdString();
          }
        }
      }
    };
    SetNextBoxAnswer(nullptr);
    shown.show();
    ASSERT_EQ(boxes.seen.size(), 1u) << shown.label;
    EXPECT_EQ(boxes.seen.front().title, kBoxTitle);
  }
}

// Run on a screen of 1280 x 800, and again on one of 800 x 600 at scale 2.
TEST_F(WindowTest, FileDialogFitsTheScreenAndOpensOverTheWindow) {
  Open();
  std::optional<QRect> frame;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    frame = dialog->frameGeometry();
    EXPECT_EQ(dialog->windowTitle(), "File Open");
    dialog->reject();
  });
  watcher.start(5);
  SetNextBoxAnswer(nullptr);
  MenuAction("&Open")->trigger();
  ASSERT_TRUE(frame.has_value()) << "no file dialog showed";
  ExpectOnTheScreenOverTheWindow(*frame, "the file dialog");
  EXPECT_EQ(vexlan::bInfileSelected, 0) << "cancelled";
}

TEST_F(WindowTest, AWorkerThatCannotStartSaysSoAndLeavesStartWorking) {
  Open();
  const std::string file = dir_ / "f.bin";
  testing_support::WriteFile(file, testing_support::RandomBytes(500, 2));
  vexlan::SelectPath(hwnd_, file);
  TypePasswords("secret1", "secret1");
  services_.scheduler.FailNextStart(EAGAIN);
  CatchNextMessage();
  PressStart();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_.front().find("cannot start a thread"), std::string::npos)
      << messages_.front();
  EXPECT_EQ(vexlan::bThreadRunning.load(), 0);
  EXPECT_EQ(vexlan::tempHwnd.load(), nullptr);
  PressStart();
  WaitForRunEnd();
  EXPECT_EQ(Status(), "finished encoding");
}

// From Start on the window shows that the run has begun, also while the working copy of a
// large file is still being made, and Start cannot start a second run meanwhile.
TEST_F(WindowTest, ARunShowsAtOnceThatItHasBegunWhileItsCopyIsMade) {
  Open();
  const std::string file = dir_ / "large.bin";
  const Bytes original = testing_support::RandomBytes(100000, 21);
  testing_support::WriteFile(file, original);
  vexlan::SelectPath(hwnd_, file);
  TypePasswords("secret1", "secret1");
  services_.files.copy_piece = 4096;
  HeldRun held("copying");
  PressStart();
  ASSERT_TRUE(held.Reached());
  HandlePosted();
  EXPECT_EQ(Status(), "preparing") << "the run has begun before its copy is made";
  EXPECT_FALSE(Button(vexlan::kStartButton)->isEnabled());
  WinSendMsg(hwnd_, WM_COMMAND, MPFROM2SHORT(vexlan::kStartButton, 0), 0);  // starts nothing
  held.Release();
  WaitForRunEnd();
  EXPECT_EQ(std::count(StatusTexts().begin(), StatusTexts().end(), "preparing"), 1)
      << "one run only";
  ASSERT_GE(StatusTexts().size(), 3u);
  EXPECT_EQ(StatusTexts()[0], "preparing");
  EXPECT_TRUE(StatusTexts()[1].starts_with("copying ")) << StatusTexts()[1];
  EXPECT_EQ(StatusTexts().back(), "finished encoding");
  EXPECT_TRUE(filecrypt::IsDesContainer(testing_support::ReadFile(file)));
}

TEST_F(WindowTest, CloseDuringARunWaitsForItWithTheWindowShowing) {
  Open();
  const std::string file = dir_ / "large.bin";
  const Bytes original = testing_support::RandomBytes(100000, 9);
  testing_support::WriteFile(file, original);
  services_.files.copy_piece = 4096;
  HeldRun held("copying");
  vexlan::SelectPath(hwnd_, file);
  TypePasswords("secret1", "secret1");
  QLabel* note = Label(vexlan::kClosingNote);
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->isVisible()) << "before the close";
  PressStart();
  ASSERT_TRUE(held.Reached());
  hwnd_->close();
  EXPECT_TRUE(hwnd_->isVisible());
  EXPECT_FALSE(std::filesystem::exists(ProfileFile())) << "closed while the worker ran";
  // The window says why it stays, in words that fit where they are shown.
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text(), "The window closes when the run has ended.");
  EXPECT_LE(note->heightForWidth(note->width()), note->height());
  EXPECT_TRUE(note->parentWidget()->rect().contains(note->geometry()));
  for (ULONG id : {vexlan::kEncodeButton, vexlan::kDecodeButton, vexlan::kPasswordField,
                   vexlan::kVerifyField, vexlan::kStartButton, vexlan::kStatusLine})
    EXPECT_FALSE(note->geometry().intersects(Control(id)->geometry())) << "covers control " << id;
  held.Release();
  QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(ProfileFile()), kRunTimeoutMs);
  EXPECT_EQ(vexlan::bThreadRunning.load(), 0);
  EXPECT_TRUE(MessageLoopEnds()) << "the close, once carried out, ends the loop";
  vexlan::WaitForDesWorkers();
  QCoreApplication::processEvents();
  EXPECT_EQ(Status(), "finished encoding");
  EXPECT_GT(StatusTexts().size(), 1u) << "progress was shown while the close waited";

  vexlan::StoreSelection(file, 0);
  ASSERT_TRUE(vexlan::StartDesWorker(vexlan::DesDirection::kDecode, "secret1", nullptr));
  vexlan::WaitForDesWorkers();
  EXPECT_EQ(testing_support::ReadFile(file), original);
}

TEST_F(WindowTest, StopSignalPutsTheFileBackOrSaysThatTheRunHadCompletedAndEnds) {
  const std::string file = dir_ / "large.bin";
  const Bytes original = testing_support::RandomBytes(100000, 4);
  const struct {
    const char* label;
    const char* held_at;  // the status text at which the signal comes
    vexlan::RunResult result;
    bool encoded;  // the file afterwards
    std::string told;
  } cases[] = {
      // The run itself says that it was stopped.
      {"while it copies", "copying", vexlan::RunResult::kCancelled, false, ""},
      {"once it has completed", "finished", vexlan::RunResult::kDone, true,
       "the run on " + file + " had completed when the stop signal came: the file is left encoded"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_ / "config");
    vexlan::bCancelRequested.store(false);
    testing_support::WriteFile(file, original);
    Open();
    services_.files.copy_piece = 4096;
    HeldRun held(c.held_at);
    vexlan::SelectPath(hwnd_, file);
    TypePasswords("secret1", "secret1");
    vexlan::SetMainWindow(hwnd_);
    PressStart();
    ASSERT_TRUE(held.Reached()) << c.label;
    std::thread watcher([] { vexlan::OnStopSignal(SIGTERM); });  // as the signal thread does
    watcher.join();
    held.Release();
    EXPECT_TRUE(MessageLoopEnds()) << c.label << ": the program ends once the run is over";
    vexlan::SetMainWindow(nullptr);
    vexlan::WaitForDesWorkers();
    EXPECT_EQ(vexlan::ReceivedSignal(), SIGTERM);
    EXPECT_EQ(vexlan::desLastResult.load(), c.result) << c.label;
    const Bytes now = testing_support::ReadFile(file);
    EXPECT_EQ(filecrypt::IsDesContainer(now), c.encoded) << c.label;
    if (!c.encoded) {
      EXPECT_EQ(now, original) << c.label;
    }
    EXPECT_EQ(vexlan::StopOutcomeText(), c.told) << c.label;
    EXPECT_EQ(testing_support::DirectoryNames(dir_.path()),
              (std::vector<std::string>{"config", "large.bin"}))
        << c.label;
    EXPECT_EQ(testing_support::ReadFile(ProfileFile()).size(), 16u) << c.label;
    TheWindowSystem().OnHandingOver(nullptr);
    WinDestroyWindow(std::exchange(hwnd_, nullptr));
  }
}

}  // namespace

// --screens=FILE: the offscreen platform with the screens that FILE describes; else the platform
// the environment names, offscreen when it names none. --scale=FACTOR: Qt's scale factor.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  constexpr std::string_view kScreens = "--screens=";
  constexpr std::string_view kScale = "--scale=";
  for (int i = 1; i < argc;) {
    const std::string_view argument = argv[i];
    if (argument.starts_with(kScreens)) {
      const std::string platform =
          "offscreen:configfile=" + std::string(argument.substr(kScreens.size()));
      ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    } else if (argument.starts_with(kScale)) {
      ::setenv("QT_SCALE_FACTOR", std::string(argument.substr(kScale.size())).c_str(), 1);
    } else {
      ++i;
      continue;
    }
    std::copy(argv + i + 1, argv + argc + 1, argv + i);
    --argc;
  }
  std::unique_ptr<AnchorBlock> hab =
      WinInitialize(argc, argv, TheWindowSystem(), &TheWindowSystem());
  if (hab == nullptr) return 1;
  return RUN_ALL_TESTS();
}
