// Dialogs built from templates, their controls and menus, positions and system values, and
// Qt's events turned into the dialog procedures' messages.
#include <string.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QIcon>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTimerEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/desktop.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/placement.h"
#include "platform/qt/pm.h"
#include "platform/uri_list.h"

namespace pm {
namespace {

constexpr ULONG kStatusControlId = 1003;
constexpr USHORT CMDSRC_PUSHBUTTON = 1;
constexpr USHORT CMDSRC_MENU = 2;
constexpr USHORT CMDSRC_OTHER = 0;

// Dialog units: a quarter of the dialog font's average character width across, an eighth of
// its character height up. The average is taken over the letters, as dialog managers do: the
// font's own figure runs narrow for the wide faces of Linux desktops, and cuts the texts.
struct DialogUnits {
  double x;
  double y;
};

DialogUnits UnitsOf(const QFont& font) {
  const QFontMetricsF metrics(font);
  const QString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  return {metrics.horizontalAdvance(letters) / letters.size() / 4.0, metrics.height() / 8.0};
}

// A control's place in dialog units, measured from the lower-left of the client area.
struct Placement {
  QWidget* widget;
  LONG x, y, cx, cy;
};

ULONG ParseNumber(const QJsonValue& value) {
  if (value.isString()) return value.toString().toUInt(nullptr, 0);
  return static_cast<ULONG>(value.toDouble());
}

// "8.Helv": the size in points, then the face; the templates call Helvetica "Helv".
QFont FontFromNameSize(const QString& name_size) {
  const qsizetype dot = name_size.indexOf('.');
  QString face = name_size.mid(dot + 1);
  if (face == "Helv") face = "Helvetica";
  QFont font(face, name_size.left(dot).toInt());
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QJsonObject LoadResource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

QString MenuText(QString text) {
  return text.replace('~', '&');
}

// The icons loaded so far; a pointer handle is an index into it, plus one.
std::vector<QIcon>& LoadedPointers() {
  static std::vector<QIcon> pointers;
  return pointers;
}

HPOINTER RegisterPointer(QIcon icon) {
  LoadedPointers().push_back(std::move(icon));
  return LoadedPointers().size();
}

QIcon PointerIcon(HPOINTER pointer) {
  if (pointer == 0 || pointer > LoadedPointers().size()) return {};
  return LoadedPointers()[pointer - 1];
}

std::optional<QPoint> suggested_position;
std::function<std::chrono::steady_clock::time_point()> clock_for_tests;
std::function<void(HWND, std::string_view)> status_text_observer;
std::function<void(std::string_view)> status_text_sender_hook;

// The one place where the layer's coordinates meet Qt's: Qt's top edge of a window of the given
// height whose lower edge is at y, and back. Both count from the virtual desktop's bottom.
int VirtualBottom() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->virtualGeometry().bottom() + 1 : 0;
}
int TopFromBottom(LONG y, LONG height) {
  return VirtualBottom() - y - height;
}
LONG BottomFromTop(int top, int height) {
  return VirtualBottom() - top - height;
}

class Dialog;
std::vector<std::unique_ptr<Dialog>>& Dialogs() {
  static std::vector<std::unique_ptr<Dialog>> dialogs;
  return dialogs;
}

// The drop whose DM_DROP is being delivered; its source's answers are kept in it.
DRAGINFO* drop_in_delivery = nullptr;

std::string LocalHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The drag information of a drag or a drop: one item for each local file it carries.
void FillDragInfo(const QMimeData* data, DRAGINFO& info) {
  if (data == nullptr || !data->hasFormat("text/uri-list")) return;
  const QByteArray uri_list = data->data("text/uri-list");
  const std::vector<std::string> paths = platform::LocalPathsFromUriList(
      std::string_view(uri_list.constData(), static_cast<std::size_t>(uri_list.size())),
      LocalHostName());
  for (const std::string& path : paths) {
    const std::size_t separator = path.rfind('/');
    info.names.push_back(path.substr(0, separator + 1));
    const HSTR container = &info.names.back();
    info.names.push_back(path.substr(separator + 1));
    const HSTR source = &info.names.back();
    info.items.push_back({static_cast<ULONG>(info.items.size() + 1), container, source});
  }
}

// One character in UTF-8; the number of bytes.
std::size_t EncodeUtf8(char32_t c, std::array<char, 4>& bytes) {
  const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (c < 0x80) {
    bytes[0] = byte(c);
    return 1;
  }
  if (c < 0x800) {
    bytes = {byte(0xC0 | (c >> 6)), byte(0x80 | (c & 0x3F))};
    return 2;
  }
  if (c < 0x10000) {
    bytes = {byte(0xE0 | (c >> 12)), byte(0x80 | ((c >> 6) & 0x3F)), byte(0x80 | (c & 0x3F))};
    return 3;
  }
  bytes = {byte(0xF0 | (c >> 18)), byte(0x80 | ((c >> 12) & 0x3F)), byte(0x80 | ((c >> 6) & 0x3F)),
           byte(0x80 | (c & 0x3F))};
  return 4;
}

// A dialog window: its client area holds the controls of its template, the menu bar sits above
// them. It turns what Qt reports into messages for its procedure and holds no logic itself.
class Dialog final : public QWidget, public platform::Window {
 public:
  Dialog(PFNWP procedure, USHORT id, Qt::WindowFlags flags)
      : QWidget(nullptr, flags), procedure_(procedure), id_(id), client_(new QFrame(this)) {}

  USHORT id() const { return id_; }
  QFrame* client() const { return client_; }
  QMenuBar* menu_bar() const { return menu_bar_; }
  void* user_word = nullptr;
  DialogUnits units{1, 1};

  MRESULT Send(ULONG message, MPARAM mp1, MPARAM mp2) {
    return procedure_(this, message, mp1, mp2);
  }
  void Command(USHORT id, USHORT source) {
    Send(WM_COMMAND, MPFROM2SHORT(id, 0), MPFROM2SHORT(source, 0));
  }

  void AddControl(ULONG id, QWidget* control, Placement placement) {
    if (id != 0xFFFF) controls_[id] = control;
    if (id == kStatusControlId) status_ = qobject_cast<QLabel*>(control);
    placements_.push_back(placement);
  }
  QWidget* Control(ULONG id) const {
    const auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : found->second;
  }
  void StartTimer(USHORT id, int interval_ms) {
    StopTimer(id);
    timers_[startTimer(interval_ms)] = id;
  }
  void StopTimer(USHORT id) {
    for (auto timer = timers_.begin(); timer != timers_.end(); ++timer) {
      if (timer->second != id) continue;
      killTimer(timer->first);
      timers_.erase(timer);
      return;
    }
  }
  void SetMenuBar(QMenuBar* menu_bar) {
    menu_bar_ = menu_bar;
    Arrange();
  }

  // Any thread: the label changes on the GUI thread, in the order the texts came.
  void SetStatusText(std::string_view text) override {
    if (status_text_sender_hook) status_text_sender_hook(text);
    RunOnGuiThread([dialog = Handle(), text = std::string(text)] {
      if (auto alive = dialog.lock(); alive && (*alive)->status_ != nullptr) {
        const std::string_view delivered = text;
        (*alive)->Send(WM_STATUSTEXT, MPFROMP(&delivered), 0);
        if (status_text_observer) status_text_observer(*alive, text);
      }
    });
  }
  QLabel* status_line() const { return status_; }
  // A run's box is the desktop's, over the window, as every box of the program.
  void ShowMessage(std::string_view text) override { platform::CurrentDesktop().ShowMessage(text); }

  // What another thread holds to reach the dialog; it leads nowhere once the dialog is gone.
  // Only the GUI thread follows it.
  std::weak_ptr<Dialog* const> Handle() const { return self_; }

  void Arrange() {
    const int menu_height = menu_bar_ != nullptr ? menu_bar_->sizeHint().height() : 0;
    if (menu_bar_ != nullptr) menu_bar_->setGeometry(0, 0, width(), menu_height);
    client_->setGeometry(0, menu_height, width(), std::max(0, height() - menu_height));
    const int client_height = client_->height();
    for (const Placement& place : placements_) {
      const int top = static_cast<int>(std::lround((place.y + place.cy) * units.y));
      place.widget->setGeometry(static_cast<int>(std::lround(place.x * units.x)),
                                client_height - top,
                                static_cast<int>(std::lround(place.cx * units.x)),
                                static_cast<int>(std::lround(place.cy * units.y)));
    }
  }

 protected:
  void resizeEvent(QResizeEvent*) override { Arrange(); }
  void timerEvent(QTimerEvent* event) override {
    if (const auto found = timers_.find(event->timerId()); found != timers_.end())
      Send(WM_TIMER, MPFROMSHORT(found->second), 0);
  }
  void closeEvent(QCloseEvent* event) override {
    event->ignore();  // the procedure decides what a close does
    Send(WM_CLOSE, 0, 0);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
      Command(DID_CANCEL, CMDSRC_OTHER);
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void dragEnterEvent(QDragEnterEvent* event) override { DragOver(event); }
  void dragMoveEvent(QDragMoveEvent* event) override { DragOver(event); }
  void dropEvent(QDropEvent* event) override {
    DRAGINFO info;
    FillDragInfo(event->mimeData(), info);
    DRAGINFO* outer = std::exchange(drop_in_delivery, &info);
    Send(DM_DROP, MPFROMP(&info), 0);
    drop_in_delivery = outer;
    // A source asked to move the file must never delete it: the drop counts as a copy at
    // most, and as not done unless the procedure said that it succeeded.
    if ((info.end_flags & DMFL_TARGETSUCCESSFUL) != 0 && (info.end_flags & DMFL_TARGETFAIL) == 0 &&
        (event->possibleActions() & Qt::CopyAction) != 0) {
      event->setDropAction(Qt::CopyAction);
      event->accept();
    } else {
      event->setDropAction(Qt::IgnoreAction);
      event->ignore();
    }
  }

 private:
  void DragOver(QDragMoveEvent* event) {
    DRAGINFO info;
    FillDragInfo(event->mimeData(), info);
    if (SHORT1FROMMR(Send(DM_DRAGOVER, MPFROMP(&info), 0)) != DOR_DROP) {
      event->ignore();
      return;
    }
    if ((event->possibleActions() & Qt::CopyAction) != 0) event->setDropAction(Qt::CopyAction);
    event->accept();
  }

  PFNWP procedure_;
  USHORT id_;
  QFrame* client_;
  QMenuBar* menu_bar_ = nullptr;
  QLabel* status_ = nullptr;  // set while the controls are made, read by any thread after
  std::map<ULONG, QWidget*> controls_;
  std::vector<Placement> placements_;
  std::map<int, USHORT> timers_;  // Qt's timer id: the dialog's
  const std::shared_ptr<Dialog* const> self_ = std::make_shared<Dialog* const>(this);
};

// A one-line static text. Where its text is wider than the control, it ends in an ellipsis, and
// the whole text is the control's tool tip.
class StaticText final : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent* event) override {
    const QString whole = text();
    const QString shown = fontMetrics().elidedText(whole, Qt::ElideRight, contentsRect().width());
    setToolTip(shown == whole ? QString() : whole);
    if (shown == whole) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
  }
};

// A push button that Return and Enter press while it has the keyboard focus, as Space does;
// it is no dialog's default button.
class PushButton final : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      click();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

// An entry field that refuses a typed character beyond its limit, and takes pasted text whole
// (up to what the dialog reads of it), so that a password pasted too long is the dialog's to
// refuse with a word rather than cut short without one.
class EntryField final : public QLineEdit {
 public:
  EntryField(int typed_limit, QWidget* parent) : QLineEdit(parent), typed_limit_(typed_limit) {
    setMaxLength(kLongestTaken);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const QString typed = event->text();
    const bool inserts =
        !typed.isEmpty() && typed.front().isPrint() &&
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ==
            Qt::NoModifier;
    if (inserts && text().size() - selectedText().size() + typed.size() > typed_limit_) {
      event->accept();
      return;
    }
    QLineEdit::keyPressEvent(event);
  }

 private:
  static constexpr int kLongestTaken = 255;
  int typed_limit_;
};

Dialog* AsDialog(HWND window) {
  return dynamic_cast<Dialog*>(window);
}

Qt::WindowFlags FrameFlags(ULONG frame_flags) {
  if ((frame_flags & FCF_TITLEBAR) == 0) return Qt::Window | Qt::FramelessWindowHint;
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if ((frame_flags & FCF_SYSMENU) != 0)
    flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if ((frame_flags & FCF_MINBUTTON) != 0) flags |= Qt::WindowMinimizeButtonHint;
  if ((frame_flags & FCF_MAXBUTTON) != 0) flags |= Qt::WindowMaximizeButtonHint;
  return flags;
}

QWidget* MakeControl(Dialog& dialog, const QJsonObject& control) {
  const QString kind = control["class"].toString();
  const ULONG style = ParseNumber(control["style"]);
  const ULONG id = ParseNumber(control["id"]);
  const QString text = control["text"].toString();
  QWidget* parent = dialog.client();
  QWidget* widget = nullptr;
  if (kind == "WC_BUTTON" && (style & BS_PRIMARYSTYLES) == BS_AUTORADIOBUTTON) {
    widget = new QRadioButton(text, parent);
  } else if (kind == "WC_BUTTON") {
    auto* button = new PushButton(text, parent);
    button->setAutoDefault(false);
    button->setDefault((style & BS_DEFAULT) != 0);
    QObject::connect(button, &QPushButton::clicked, &dialog,
                     [&dialog, id] { dialog.Command(static_cast<USHORT>(id), CMDSRC_PUSHBUTTON); });
    widget = button;
  } else if (kind == "WC_ENTRYFIELD") {
    auto* entry = new EntryField(control["limit"].toInt(32), parent);
    if ((style & ES_UNREADABLE) != 0) entry->setEchoMode(QLineEdit::Password);
    entry->setFrame((style & ES_MARGIN) != 0);
    widget = entry;
  } else if (kind == "WC_STATIC" && (style & SS_PRIMARYSTYLES) == SS_ICON) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    const HPOINTER icon = WinLoadPointer(HWND_DESKTOP, text.mid(1).toUInt());  // "#1"
    label->setProperty("vexlan-pointer", QVariant::fromValue<qulonglong>(icon));
    widget = label;
  } else if (kind == "WC_STATIC") {
    auto* label =
        (style & DT_WORDBREAK) != 0 ? new QLabel(text, parent) : new StaticText(text, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap((style & DT_WORDBREAK) != 0);
    widget = label;
  } else {
    return nullptr;
  }
  if (control.contains("font")) widget->setFont(FontFromNameSize(control["font"].toString()));
  if (control.contains("foreground")) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgb(ParseNumber(control["foreground"])));
    widget->setPalette(palette);
  }
  // Only controls with a tab stop take the focus; a dropped file is the dialog's, never a
  // control's (an entry field would take it as text).
  widget->setFocusPolicy((style & WS_TABSTOP) != 0 ? Qt::StrongFocus : Qt::NoFocus);
  widget->setAcceptDrops(false);
  widget->setEnabled((style & WS_DISABLED) == 0);
  widget->setVisible((style & WS_VISIBLE) != 0);
  dialog.AddControl(
      id, widget,
      {widget, static_cast<LONG>(control["x"].toInt()), static_cast<LONG>(control["y"].toInt()),
       static_cast<LONG>(control["cx"].toInt()), static_cast<LONG>(control["cy"].toInt())});
  return widget;
}

// Icon statics show their picture once they have their size.
void ShowIcons(Dialog& dialog) {
  for (QLabel* label : dialog.client()->findChildren<QLabel*>()) {
    const QVariant pointer = label->property("vexlan-pointer");
    if (!pointer.isValid()) continue;
    const int side = std::min(label->width(), label->height());
    label->setPixmap(PointerIcon(pointer.toULongLong()).pixmap(side, side));
  }
}

}  // namespace

AnchorBlock::AnchorBlock(std::unique_ptr<QApplication> application)
    : application_(std::move(application)) {
  StartGuiDelivery();
}

AnchorBlock::~AnchorBlock() {
  StopGuiDelivery();
  Dialogs().clear();
  LoadedPointers().clear();
  application_.reset();
}

namespace {
// What Qt says while it looks for a display: kept back, and shown only when one was found.
struct StartupMessage {
  QtMsgType type;
  const char* file;  // the context's strings are Qt's static ones
  int line;
  const char* function;
  const char* category;
  QString text;
};
std::vector<StartupMessage> startup_messages;
QtMessageHandler handler_before_startup = nullptr;

// Qt ends the process when no display can be reached (none set, an empty DISPLAY, a server
// that is gone); the caller reports that instead, as a failure to initialise.
void OnStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    std::fputs("vexlan: no display to show the window on; vexlan-cli works without one\n", stderr);
    std::_Exit(1);
  }
  startup_messages.push_back(
      {type, context.file, context.line, context.function, context.category, text});
}
}  // namespace

std::unique_ptr<AnchorBlock> WinInitialize(int& argc, char** argv) {
  if (::getenv("QT_QPA_PLATFORM") == nullptr && ::getenv("DISPLAY") == nullptr &&
      ::getenv("WAYLAND_DISPLAY") == nullptr)
    return nullptr;
  handler_before_startup = qInstallMessageHandler(OnStartupMessage);
  auto application = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(handler_before_startup);
  for (const StartupMessage& message : std::exchange(startup_messages, {})) {
    const QMessageLogContext context(message.file, message.line, message.function,
                                     message.category);
    qt_message_output(message.type, context, message.text);
  }
  application->setQuitOnLastWindowClosed(false);
  return std::make_unique<AnchorBlock>(std::move(application));
}

namespace {
// The loop that WinRunMessageLoop runs; a WM_QUIT posted while none runs ends the next one at
// once, as a quit message waiting in a queue would.
QEventLoop* message_loop = nullptr;
bool quit_pending = false;
}  // namespace

void WinRunMessageLoop() {
  if (std::exchange(quit_pending, false)) return;
  QEventLoop loop;
  message_loop = &loop;
  loop.exec();
  message_loop = nullptr;
}

HWND WinLoadDlg(HWND, HWND, PFNWP procedure, ULONG id, void* creation_parameter) {
  const QJsonObject dialog_template = LoadResource(QString(":/dialog/%1.json").arg(id));
  if (dialog_template.isEmpty()) return nullptr;
  const ULONG style = ParseNumber(dialog_template["style"]);
  auto dialog = std::make_unique<Dialog>(procedure, static_cast<USHORT>(id),
                                         FrameFlags(ParseNumber(dialog_template["frame"])));
  Dialog& window = *dialog;
  window.setWindowTitle(dialog_template["title"].toString());
  window.setAcceptDrops(true);
  if ((style & FS_BORDER) != 0) window.client()->setFrameStyle(QFrame::Box | QFrame::Plain);
  window.units = UnitsOf(window.font());
  for (const QJsonValue control : dialog_template["controls"].toArray())
    MakeControl(window, control.toObject());
  const int width = static_cast<int>(std::lround(dialog_template["cx"].toInt() * window.units.x));
  const int height = static_cast<int>(std::lround(dialog_template["cy"].toInt() * window.units.y));
  window.setFixedSize(width, height);
  window.move(dialog_template["x"].toInt(), TopFromBottom(dialog_template["y"].toInt(), height));
  window.Arrange();
  ShowIcons(window);
  Dialogs().push_back(std::move(dialog));
  const MRESULT focus_set = window.Send(WM_INITDLG, 0, MPFROMP(creation_parameter));
  if (focus_set == 0) {
    for (QWidget* control : window.client()->findChildren<QWidget*>())
      if (control->focusPolicy() != Qt::NoFocus) {
        control->setFocus();
        break;
      }
  }
  if ((style & WS_VISIBLE) != 0) window.show();
  return &window;
}

void WinDismissDlg(HWND dialog, ULONG) {
  if (dialog == nullptr) return;
  dialog->hide();
  QTimer::singleShot(0, [dialog] { WinDestroyWindow(dialog); });
}

void WinDestroyWindow(HWND dialog) {
  auto& dialogs = Dialogs();
  std::erase_if(dialogs, [dialog](const auto& owned) { return owned.get() == dialog; });
}

MRESULT WinDefDlgProc(HWND window, ULONG message, MPARAM mp1, MPARAM) {
  Dialog* dialog = AsDialog(window);
  if (dialog == nullptr) return 0;
  switch (message) {
    case WM_COMMAND:
      WinDismissDlg(dialog, SHORT1FROMMP(mp1));
      return 0;
    case WM_CLOSE:
      dialog->Command(DID_CANCEL, CMDSRC_OTHER);
      return 0;
    case WM_SETICON:
      dialog->setWindowIcon(PointerIcon(mp1));
      return 0;
    case WM_STATUSTEXT:
      if (const auto* text = PVOIDFROMMP<const std::string_view>(mp1);
          text != nullptr && dialog->status_line() != nullptr)
        WinSetWindowText(dialog->status_line(), *text);
      return 0;
    case DM_DRAGOVER:
      return MRFROM2SHORT(DOR_NEVERDROP, 0);
    default:
      return 0;
  }
}

MRESULT WinSendMsg(HWND window, ULONG message, MPARAM mp1, MPARAM mp2) {
  if (Dialog* dialog = AsDialog(window)) return dialog->Send(message, mp1, mp2);
  auto* button = qobject_cast<QAbstractButton*>(window);
  if (button == nullptr) return 0;
  switch (message) {
    case BM_QUERYCHECK:
      return button->isChecked() ? 1 : 0;
    case BM_SETCHECK: {
      // Sets this button alone; the other buttons of its group are not touched.
      const bool exclusive = button->autoExclusive();
      button->setAutoExclusive(false);
      button->setChecked(SHORT1FROMMP(mp1) != 0);
      button->setAutoExclusive(exclusive);
      return 0;
    }
    default:
      return 0;
  }
}

MRESULT WinSendDlgItemMsg(HWND dialog, ULONG id, ULONG message, MPARAM mp1, MPARAM mp2) {
  return WinSendMsg(WinWindowFromID(dialog, id), message, mp1, mp2);
}

bool WinPostMsg(HWND window, ULONG message, MPARAM mp1, MPARAM mp2) {
  if (message == WM_QUIT) {
    // Only the message loop ends: QCoreApplication::quit would ask every window to close.
    RunOnGuiThread([] {
      if (message_loop != nullptr)
        message_loop->exit(0);
      else
        quit_pending = true;
    });
    return true;
  }
  Dialog* dialog = AsDialog(window);
  if (dialog == nullptr) return false;
  RunOnGuiThread([dialog = dialog->Handle(), message, mp1, mp2] {
    if (auto alive = dialog.lock()) (*alive)->Send(message, mp1, mp2);
  });
  return true;
}

HWND WinWindowFromID(HWND window, ULONG id) {
  Dialog* dialog = AsDialog(window);
  if (dialog == nullptr) return nullptr;
  if (id == FID_MENU) return dialog->menu_bar();
  return dialog->Control(id);
}

bool WinEnableWindow(HWND window, bool enable) {
  if (window == nullptr) return false;
  window->setEnabled(enable);
  return true;
}

bool WinIsWindowEnabled(HWND window) {
  return window != nullptr && window->isEnabled();
}

bool WinShowWindow(HWND window, bool show) {
  if (window == nullptr) return false;
  window->setVisible(show);
  return true;
}

bool WinIsWindowVisible(HWND window) {
  return window != nullptr && window->isVisible();
}

bool WinSetFocus(HWND, HWND window) {
  if (window == nullptr) return false;
  if (QWidget* dialog = window->window(); dialog->isVisible()) dialog->activateWindow();
  window->setFocus(Qt::OtherFocusReason);
  // The keys typed next go after the text, not in place of it.
  if (auto* entry = qobject_cast<QLineEdit*>(window)) entry->deselect();
  return true;
}

bool WinFocusChange(HWND desktop, HWND window, ULONG flags) {
  if ((flags & FC_NOSETACTIVE) == 0) return WinSetFocus(desktop, window);
  if (window == nullptr) return false;
  window->setFocus(Qt::OtherFocusReason);
  return true;
}

HWND WinQueryFocus(HWND dialog) {
  return dialog != nullptr ? dialog->focusWidget() : nullptr;
}

HWND WinQueryActiveWindow(HWND) {
  return AsDialog(QApplication::activeWindow());
}

bool WinSetWindowText(HWND window, std::string_view text) {
  if (window == nullptr) return false;
  const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (AsDialog(window) != nullptr)
    window->setWindowTitle(qtext);
  else if (auto* label = qobject_cast<QLabel*>(window))
    label->setText(qtext);
  else if (auto* entry = qobject_cast<QLineEdit*>(window))
    entry->setText(qtext);
  else if (auto* button = qobject_cast<QAbstractButton*>(window))
    button->setText(qtext);
  return true;
}

std::string WinQueryWindowText(HWND window) {
  QString text;
  if (window == nullptr) return {};
  if (AsDialog(window) != nullptr)
    text = window->windowTitle();
  else if (auto* label = qobject_cast<QLabel*>(window))
    text = label->text();
  else if (auto* entry = qobject_cast<QLineEdit*>(window))
    text = entry->text();
  else if (auto* button = qobject_cast<QAbstractButton*>(window))
    text = button->text();
  return text.toStdString();
}

std::size_t WinQueryDlgItemText(HWND dialog, ULONG id, std::span<char> buffer) {
  if (buffer.empty()) return 0;
  auto* entry = qobject_cast<QLineEdit*>(WinWindowFromID(dialog, id));
  // Shares the entry's own characters. They go into the caller's buffer one at a time, with
  // no converted copy on the heap: the text may be a password.
  const QString text = entry != nullptr ? entry->text() : QString();
  std::size_t length = 0;
  std::array<char, 4> encoded{};
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    } else if (QChar::isSurrogate(c)) {
      c = QChar::ReplacementCharacter;
    }
    const std::size_t size = EncodeUtf8(c, encoded);
    if (length + size > buffer.size() - 1) break;  // never end in the middle of a character
    std::copy_n(encoded.begin(), size, buffer.begin() + static_cast<std::ptrdiff_t>(length));
    length += size;
  }
  buffer[length] = '\0';
  explicit_bzero(encoded.data(), encoded.size());
  return length;
}

bool WinSetWindowPos(HWND window, HWND, LONG x, LONG y, LONG cx, LONG cy, ULONG flags) {
  if (window == nullptr) return false;
  const int height = (flags & SWP_SIZE) != 0 ? cy : window->height();
  if ((flags & SWP_SIZE) != 0) {
    if (window->minimumSize() == window->maximumSize())
      window->setFixedSize(cx, cy);
    else
      window->resize(cx, cy);
  }
  if ((flags & SWP_MOVE) != 0 && PlatformPlacesWindows(WinQueryPlatformName()))
    window->move(x, TopFromBottom(y, height));
  if ((flags & SWP_SHOW) != 0) window->show();
  if ((flags & SWP_ACTIVATE) != 0) {
    window->raise();
    window->activateWindow();
  }
  return true;
}

bool WinQueryWindowPos(HWND window, SWP* position) {
  if (window == nullptr || position == nullptr) return false;
  position->x = window->x();
  position->y = BottomFromTop(window->y(), window->height());
  position->cx = window->width();
  position->cy = window->height();
  return true;
}

bool WinQueryWindowRect(HWND window, RECTL* rectangle) {
  if (window == nullptr || rectangle == nullptr) return false;
  *rectangle = {0, 0, window->width(), window->height()};
  return true;
}

LONG WinQuerySysValue(HWND window, int value) {
  const QScreen* screen = window != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  switch (value) {
    case SV_CXSCREEN:
      return screen != nullptr ? screen->geometry().width() : 0;
    case SV_CYSCREEN:
      return screen != nullptr ? screen->geometry().height() : 0;
    case SV_CYMENU: {
      if (Dialog* dialog = AsDialog(window); dialog != nullptr && dialog->menu_bar() != nullptr)
        return dialog->menu_bar()->sizeHint().height();
      QMenuBar sample;
      sample.addMenu("File");
      return sample.sizeHint().height();
    }
    default:
      return 0;
  }
}

bool WinQueryTaskSizePos(SWP* position) {
  if (position == nullptr) return false;
  if (suggested_position) {
    position->x = suggested_position->x();
    position->y = suggested_position->y();
    return true;
  }
  // Linux desktops suggest nothing: the lower-left corner a tenth of the available area's
  // width from its left and half its height from its top.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 640, 480);
  position->x = available.left() + available.width() / 10;
  position->y = BottomFromTop(available.top() + available.height() / 2, 0);
  return true;
}

void SetStatusTextObserver(std::function<void(HWND dialog, std::string_view text)> observer) {
  status_text_observer = std::move(observer);
}

void SetStatusTextSenderHook(std::function<void(std::string_view text)> hook) {
  status_text_sender_hook = std::move(hook);
}

void SetSuggestedPosition(LONG x, LONG y) {
  suggested_position = QPoint(x, y);
}

namespace {

// How far point lies from rectangle; 0 inside it.
std::int64_t SquaredDistance(const QPoint& point, const QRect& rectangle) {
  const std::int64_t dx =
      std::max({rectangle.left() - point.x(), 0, point.x() - rectangle.right()});
  const std::int64_t dy =
      std::max({rectangle.top() - point.y(), 0, point.y() - rectangle.bottom()});
  return dx * dx + dy * dy;
}

std::int64_t AreaOf(const QRect& rectangle) {
  return rectangle.isEmpty() ? 0 : std::int64_t{rectangle.width()} * rectangle.height();
}

}  // namespace

SWP WinReachableRect(HWND window, const SWP& rectangle) {
  // Where the compositor places the windows, a position means nothing and only the size is used.
  if (window == nullptr || !PlatformPlacesWindows(WinQueryPlatformName())) return rectangle;
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return rectangle;
  const QMargins margins = FrameMarginsOf(*window);
  const QRect frame =
      QRect(rectangle.x, TopFromBottom(rectangle.y, rectangle.cy), rectangle.cx, rectangle.cy) +
      QMargins(0, 0, margins.left() + margins.right(), margins.top() + margins.bottom());
  for (const QScreen* screen : screens)
    if (screen->availableGeometry().contains(frame)) return rectangle;
  const QRect title_bar(frame.topLeft(), QSize(frame.width(), std::max(1, margins.top())));
  const auto most_of_it = std::ranges::max_element(screens, {}, [&frame](const QScreen* screen) {
    return AreaOf(screen->availableGeometry() & frame);
  });
  const QScreen* target = *most_of_it;
  if (AreaOf(target->availableGeometry() & frame) == 0)
    target = *std::ranges::min_element(screens, {}, [&title_bar](const QScreen* screen) {
      return SquaredDistance(title_bar.center(), screen->availableGeometry());
    });
  const QRect area = target->availableGeometry();
  const int width = std::min(frame.width(), area.width());
  const int height = std::min(frame.height(), area.height());
  const int left = std::clamp(frame.left(), area.left(), area.left() + area.width() - width);
  const int top = std::clamp(frame.top(), area.top(), area.top() + area.height() - height);
  SWP placed = rectangle;
  placed.cx = std::max(0, width - margins.left() - margins.right());
  placed.cy = std::max(0, height - margins.top() - margins.bottom());
  placed.x = left;
  placed.y = BottomFromTop(top, placed.cy);
  return placed;
}

namespace {

// Moves window where WinReachableRect says, once its frame is known; false while it is not.
bool PlaceReachableOnceFramed(HWND window) {
  if (window->frameGeometry() == window->geometry()) return false;
  SWP now;
  if (WinQueryWindowPos(window, &now))
    if (const SWP placed = WinReachableRect(window, now); !(placed == now))
      WinSetWindowPos(window, NULLHANDLE, placed.x, placed.y, placed.cx, placed.cy,
                      SWP_SIZE | SWP_MOVE);
  return true;
}

}  // namespace

void WinKeepReachable(HWND window) {
  // Where the window system has not framed the window yet, it is looked at a few times a second,
  // for some seconds at most.
  constexpr int kLooks = 60;
  constexpr int kInterval = 50;
  if (window == nullptr || PlaceReachableOnceFramed(window)) return;
  auto* look = new QTimer(window);
  look->setInterval(kInterval);
  QObject::connect(look, &QTimer::timeout, window, [window, look, left = kLooks]() mutable {
    if (PlaceReachableOnceFramed(window) || --left == 0) look->deleteLater();
  });
  look->start();
}

bool PlatformPlacesWindows(std::string_view platform_name) {
  return !platform_name.starts_with("wayland");
}

namespace {
std::string platform_name_for_tests;
}  // namespace

std::string WinQueryPlatformName() {
  if (!platform_name_for_tests.empty()) return platform_name_for_tests;
  return QGuiApplication::platformName().toStdString();
}

void SetPlatformNameForTests(std::string name) {
  platform_name_for_tests = std::move(name);
}

void WinSetWindowPtr(HWND window, int index, void* value) {
  if (Dialog* dialog = AsDialog(window); dialog != nullptr && index == QWL_USER)
    dialog->user_word = value;
}

void* WinQueryWindowPtr(HWND window, int index) {
  Dialog* dialog = AsDialog(window);
  return dialog != nullptr && index == QWL_USER ? dialog->user_word : nullptr;
}

USHORT WinQueryWindowUShort(HWND window, int index) {
  Dialog* dialog = AsDialog(window);
  return dialog != nullptr && index == QWS_ID ? dialog->id() : 0;
}

std::chrono::steady_clock::time_point WinGetCurrentTime() {
  return clock_for_tests ? clock_for_tests() : std::chrono::steady_clock::now();
}

void SetClock(std::function<std::chrono::steady_clock::time_point()> clock) {
  clock_for_tests = std::move(clock);
}

bool WinStartTimer(HWND window, USHORT id, ULONG interval_ms) {
  Dialog* dialog = AsDialog(window);
  if (dialog == nullptr) return false;
  dialog->StartTimer(id, static_cast<int>(interval_ms));
  return true;
}

bool WinStopTimer(HWND window, USHORT id) {
  Dialog* dialog = AsDialog(window);
  if (dialog == nullptr) return false;
  dialog->StopTimer(id);
  return true;
}

HWND WinLoadMenu(HWND window, ULONG id) {
  Dialog* dialog = AsDialog(window);
  const QJsonObject menu_template = LoadResource(QString(":/menu/%1.json").arg(id));
  if (dialog == nullptr || menu_template.isEmpty()) return nullptr;
  auto* bar = new QMenuBar(dialog);
  bar->setAcceptDrops(false);
  for (const QJsonValue item_value : menu_template["items"].toArray()) {
    const QJsonObject item = item_value.toObject();
    QMenu* menu = bar->addMenu(MenuText(item["text"].toString()));
    const auto menu_id = static_cast<USHORT>(ParseNumber(item["id"]));
    QObject::connect(menu, &QMenu::aboutToShow, dialog, [dialog, menu, menu_id] {
      dialog->Send(WM_INITMENU, MPFROMSHORT(menu_id), MPFROMP(menu));
    });
    for (const QJsonValue entry_value : item["submenu"].toArray()) {
      const QJsonObject entry = entry_value.toObject();
      QAction* action = menu->addAction(MenuText(entry["text"].toString()));
      if (entry.contains("shortcut"))
        action->setShortcut(QKeySequence(entry["shortcut"].toString(), QKeySequence::PortableText));
      const auto command = static_cast<USHORT>(ParseNumber(entry["id"]));
      QObject::connect(action, &QAction::triggered, dialog,
                       [dialog, command] { dialog->Command(command, CMDSRC_MENU); });
    }
  }
  dialog->SetMenuBar(bar);
  bar->show();
  return bar;
}

HPOINTER WinLoadPointer(HWND, ULONG id) {
  const QString png = QString(":/pointer/%1.png").arg(id);
  const QString svg = QString(":/pointer/%1.svg").arg(id);
  if (!QFile::exists(png)) return 0;
  QIcon icon(png);
  if (QFile::exists(svg) && QImageReader::supportedImageFormats().contains("svg"))
    icon.addFile(svg);
  return RegisterPointer(icon);
}

HPOINTER WinQuerySysPointer(HWND, int id) {
  if (id != SPTR_APPICON) return 0;
  return RegisterPointer(QApplication::style()->standardIcon(QStyle::SP_DesktopIcon));
}

bool DrgAccessDraginfo(DRAGINFO* info) {
  return info != nullptr;
}

DRAGITEM* DrgQueryDragitemPtr(DRAGINFO* info, ULONG index) {
  if (info == nullptr || index >= info->items.size()) return nullptr;
  return &info->items[index];
}

std::string DrgQueryStrName(HSTR handle) {
  return handle != nullptr ? *handle : std::string();
}

bool DrgFreeDraginfo(DRAGINFO* info) {
  return info != nullptr;
}

std::unique_ptr<DRAGTRANSFER> DrgAllocDragtransfer(ULONG count) {
  return count == 1 ? std::make_unique<DRAGTRANSFER>() : nullptr;
}

HSTR DrgAddStrHandle(std::string_view text) {
  static std::set<std::string, std::less<>> strings;
  return &*strings.emplace(text).first;
}

MRESULT DrgSendTransferMsg(HWND, ULONG message, MPARAM mp1, MPARAM mp2) {
  if (drop_in_delivery == nullptr) return 0;
  if (message == DM_RENDER) {
    const auto* transfer = PVOIDFROMMP<const DRAGTRANSFER>(mp1);
    if (transfer != nullptr)
      drop_in_delivery->render_requests.push_back(DrgQueryStrName(transfer->hstrSelectedRMF));
  } else if (message == DM_ENDCONVERSATION) {
    drop_in_delivery->end_flags = static_cast<ULONG>(mp2);
  }
  return 0;
}

QWidget* WindowOfBox(QWidget* owner) {
  if (AsDialog(owner) != nullptr) return owner;
  if (Dialog* active = AsDialog(QApplication::activeWindow())) return active;
  for (const auto& dialog : Dialogs())
    if (dialog->isVisible() && !dialog->windowFlags().testFlag(Qt::FramelessWindowHint))
      return dialog.get();
  return nullptr;
}

platform::Window* StatusWindowOf(HWND dialog) {
  return AsDialog(dialog);
}

}  // namespace pm
