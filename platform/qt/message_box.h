// The window layer's message box. Its text is the message exactly as given: selected and
// copied, a path in it is the path. Lines break only where the box draws them: at blanks, after
// a path's separators (and hyphens), and anywhere in a name too long for a line. The box fits
// the screen it shows on, sits over the window it belongs to and is transient for it, and has
// a close button only.
#pragma once

#include <QDialog>
#include <QString>

#include "platform/qt/pm.h"

class QAbstractButton;
class QDialogButtonBox;
class QLabel;
class QTextEdit;

namespace pm {

class MessageBox final : public QDialog {
 public:
  // A box with OK, or with Yes and No (no_by_default: No is the default button); with the
  // question icon when asked for.
  MessageBox(QWidget* over, const QString& title, const QString& text, bool question,
             bool question_icon, bool no_by_default);

  QString text() const { return text_; }
  bool hasIcon() const { return icon_ != nullptr; }
  // The view that shows the text, selectable and copyable.
  QTextEdit* textView() const { return view_; }
  // MBID_OK, MBID_YES or MBID_NO's button; null when the box has none.
  QAbstractButton* button(ULONG answer) const;
  // What the box was answered: MBID_YES only when Yes was pressed; MBID_NO for a question
  // closed otherwise; MBID_OK for a message.
  ULONG answer() const { return answer_; }

 private:
  void FitTo(const QWidget* over);

  QString text_;
  bool question_;
  QLabel* icon_ = nullptr;
  QTextEdit* view_;
  QDialogButtonBox* buttons_;
  ULONG answer_;
};

}  // namespace pm
