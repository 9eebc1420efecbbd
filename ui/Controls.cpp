// SPDX-License-Identifier: MIT
#include "Controls.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <algorithm>
#include <limits>

// No length limit of its own (the toolkit's default would cut a pasted line).
TEdit::TEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
  setMaxLength(std::numeric_limits<int>::max());
  connect(this, &QLineEdit::textChanged, this,
          [this](const QString& now) { FitDisplay(now.size()); });
}

// A field that shows nothing of its text lays out nothing.
void TEdit::FitDisplay(qsizetype length) {
  const bool large = length > kShownWhole;
  if (large != ShowsStartOnly()) setEchoMode(large ? QLineEdit::NoEcho : QLineEdit::Normal);
}

// A field that shows only the start of its text is drawn here: the
// toolkit's own drawing places the cursor by laying out the text up to it.
void TEdit::paintEvent(QPaintEvent* event) {
  if (!ShowsStartOnly()) return QLineEdit::paintEvent(event);
  QPainter painter(this);
  QStyleOptionFrame option;
  initStyleOption(&option);
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
  const QRect area = style()
                         ->subElementRect(QStyle::SE_LineEditContents, &option, this)
                         .marginsRemoved(textMargins())
                         .adjusted(2, 0, -2, 0);
  QString start = text().left(1024);
  for (QChar& c : start) {
    if (c.unicode() < 0x20) c = u' ';
  }
  const QString shown = fontMetrics().elidedText(start + u'\u2026', Qt::ElideRight, area.width());
  QRect drawn = fontMetrics().boundingRect(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
  if (hasSelectedText()) painter.fillRect(drawn, palette().brush(QPalette::Highlight));
  painter.setPen(palette().color(hasSelectedText() ? QPalette::HighlightedText : QPalette::Text));
  painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
  if (hasFocus())
    painter.fillRect(QRect(drawn.right() + 1, drawn.top(), 1, drawn.height()), palette().text());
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
  // The toolkit's undo clears a field that does not show its text.
  if (ShowsStartOnly() &&
      (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo))) {
    return;
  }
  if (event->matches(QKeySequence::Paste) && !isReadOnly()) {
    Paste(QGuiApplication::clipboard()->text());
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void TEdit::Paste(const QString& pasted) {
  const QString old = text();
  const qsizetype from = hasSelectedText() ? selectionStart() : cursorPosition();
  const qsizetype replaced = hasSelectedText() ? selectedText().size() : 0;
  if (pasted.isEmpty() && replaced == 0) return;
  const qsizetype room = std::max<qsizetype>(maxLength() - (old.size() - replaced), 0);
  const QString taken = pasted.left(room);
  FitDisplay(old.size() - replaced + taken.size());
  if (replaced == old.size()) {
    setText(taken);
    return;
  }
  QString joined;
  joined.reserve(old.size() - replaced + taken.size());
  joined.append(QStringView(old).left(from))
      .append(taken)
      .append(QStringView(old).mid(from + replaced));
  setText(joined);
  setCursorPosition(static_cast<int>(from + taken.size()));
}

// The middle button pastes the X11 selection at the click.
void TEdit::mouseReleaseEvent(QMouseEvent* event) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (event->button() != Qt::MiddleButton || !clipboard->supportsSelection() || isReadOnly()) {
    QLineEdit::mouseReleaseEvent(event);
    return;
  }
  deselect();
  setCursorPosition(cursorPositionAt(event->position().toPoint()));
  Paste(clipboard->text(QClipboard::Selection));
}

void TEdit::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const char* name : {"edit-undo", "edit-redo"}) {
    if (auto* action = menu->findChild<QAction*>(QLatin1String(name))) {
      action->setEnabled(action->isEnabled() && !ShowsStartOnly());
    }
  }
  if (auto* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"))) {
    paste->disconnect();
    connect(paste, &QAction::triggered, this,
            [this] { Paste(QGuiApplication::clipboard()->text()); });
  }
  menu->popup(event->globalPos());
}

void TEdit::dropEvent(QDropEvent* event) {
  if (isReadOnly() || !event->mimeData()->hasText() || event->source() == this) {
    QLineEdit::dropEvent(event);
    return;
  }
  deselect();
  setCursorPosition(cursorPositionAt(event->position().toPoint()));
  Paste(event->mimeData()->text());
  event->acceptProposedAction();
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
