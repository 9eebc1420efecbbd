// SPDX-License-Identifier: MIT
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

namespace {

// Whether the key would type a character while Alt (without Ctrl, which
// with Alt may stand for AltGr) is held.
bool TypesWithAlt(const QKeyEvent* event) {
  const Qt::KeyboardModifiers held = event->modifiers();
  if (!(held & Qt::AltModifier) || (held & Qt::ControlModifier)) return false;
  const QString text = event->text();
  return !text.isEmpty() && text.front().isPrint();
}

}  // namespace

// An Alt+letter that no accelerator took (none exists, or its button is
// disabled) goes on to the window, which does nothing with it.
void TEdit::keyPressEvent(QKeyEvent* event) {
  if (TypesWithAlt(event)) {
    event->ignore();
    return;
  }
  QLineEdit::keyPressEvent(event);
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
