// Dialogs built from the templates of the program's resources: the frame, the controls in
// dialog units, their fonts and colours; and the resources as the layer reads them.
#include <QFile>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "platform/qt/dialog.h"
#include "platform/qt/menus_icons.h"
#include "platform/qt/placement.h"
#include "platform/qt/pm.h"
#include "platform/qt/resources.h"

namespace pm {
namespace {

DialogUnits UnitsOf(const QFont& font) {
  const QFontMetricsF metrics(font);
  const QString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  return {metrics.horizontalAdvance(letters) / letters.size() / 4.0, metrics.height() / 8.0};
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

ULONG ParseNumber(const QJsonValue& value) {
  if (value.isString()) return value.toString().toUInt(nullptr, 0);
  return static_cast<ULONG>(value.toDouble());
}

QJsonObject LoadResource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

void Dialog::AddControl(ULONG id, QWidget* control, Placement placement) {
  if (id != 0xFFFF) controls_[id] = control;
  if (id == kStatusControlId) status_ = qobject_cast<QLabel*>(control);
  placements_.push_back(placement);
}

void Dialog::Arrange() {
  const int menu_height = menu_bar_ != nullptr ? menu_bar_->sizeHint().height() : 0;
  if (menu_bar_ != nullptr) menu_bar_->setGeometry(0, 0, width(), menu_height);
  client_->setGeometry(0, menu_height, width(), std::max(0, height() - menu_height));
  const int client_height = client_->height();
  for (const Placement& place : placements_) {
    const int top = static_cast<int>(std::lround((place.y + place.cy) * units.y));
    place.widget->setGeometry(static_cast<int>(std::lround(place.x * units.x)), client_height - top,
                              static_cast<int>(std::lround(place.cx * units.x)),
                              static_cast<int>(std::lround(place.cy * units.y)));
  }
}

void Dialog::resizeEvent(QResizeEvent*) {
  Arrange();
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

}  // namespace pm
