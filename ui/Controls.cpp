#include "Controls.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QTimer>
#include <limits>

// No length limit of its own (the toolkit's default would cut a pasted line).
TEdit::TEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
  setMaxLength(std::numeric_limits<int>::max());
}

void TEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  const Qt::FocusReason reason = event->reason();
  if (reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason) selectAll();
}

TButton::TButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  setAutoDefault(false);
}

void TButton::keyPressEvent(QKeyEvent* event) {
  // Enter is the window's business (its default-button rule), never the
  // button's own.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->ignore();
    return;
  }
  QPushButton::keyPressEvent(event);
}
