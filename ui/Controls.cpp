// SPDX-License-Identifier: MIT
#include "Controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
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
#include <utility>

namespace {

// Characters of a large text that are shown and told to screen readers.
constexpr qsizetype kShownStart = 1024;

// What screen readers are told of a field while only the start of its text
// is shown: an editable text, as Qt tells of a field, whose text is that
// start. Positions past the start are told as its end.
class StartShownAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit StartShownAccessible(TEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = Edit()->isReadOnly();
    state.editable = !state.readOnly;
    state.selectableText = true;
    return state;
  }
  QString text(QAccessible::Text type) const override {
    return type == QAccessible::Value ? Edit()->ShownStart() : QAccessibleWidget::text(type);
  }

  void selection(int index, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
    if (index != 0 || !Edit()->hasSelectedText()) return;
    *startOffset = Told(Edit()->selectionStart());
    *endOffset = Told(Edit()->selectionEnd());
  }
  int selectionCount() const override { return Edit()->hasSelectedText() ? 1 : 0; }
  void addSelection(int startOffset, int endOffset) override {
    setSelection(0, startOffset, endOffset);
  }
  void removeSelection(int) override { Edit()->deselect(); }
  void setSelection(int, int startOffset, int endOffset) override {
    Edit()->setSelection(startOffset, endOffset - startOffset);
  }
  int cursorPosition() const override { return Told(Edit()->cursorPosition()); }
  void setCursorPosition(int position) override { Edit()->setCursorPosition(position); }
  QString text(int startOffset, int endOffset) const override {
    return Edit()->ShownStart().mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return static_cast<int>(Edit()->ShownStart().size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = offset;
    return {};
  }

 private:
  TEdit* Edit() const { return static_cast<TEdit*>(widget()); }
  int Told(qsizetype position) const {
    return static_cast<int>(std::min<qsizetype>(position, characterCount()));
  }
};

// Qt asks the factories for each class of an object, its own first: a field
// that shows its whole text falls through to Qt's own line edit.
QAccessibleInterface* MakeAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String("TEdit") || !object) return nullptr;
  auto* edit = static_cast<TEdit*>(object);
  return edit->ShowsStartOnly() ? new StartShownAccessible(edit) : nullptr;
}

}  // namespace

// No length limit of its own (the toolkit's default would cut a pasted line).
TEdit::TEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
  static const bool installed = [] {
    QAccessible::installFactory(&MakeAccessible);
    return true;
  }();
  (void)installed;
  setMaxLength(std::numeric_limits<int>::max());
  connect(this, &QLineEdit::textChanged, this,
          [this](const QString& now) { FitDisplay(now.size()); });
}

QString TEdit::ShownStart() const {
  QString start = text().left(kShownStart);
  for (QChar& c : start) {
    if (c.unicode() < 0x20) c = u' ';
  }
  return start + u'\u2026';
}

// A field in the toolkit's no-echo mode lays out nothing; the hints that
// mode gives the input method (hidden, sensitive text) are set back.
void TEdit::FitDisplay(qsizetype length) {
  const bool large = length > kShownWhole;
  if (large == startOnly_) return;
  startOnly_ = large;
  const Qt::InputMethodHints hints = inputMethodHints();
  setEchoMode(large ? QLineEdit::NoEcho : QLineEdit::Normal);
  setInputMethodHints(hints);
  // Later: the change may have come from a call of the accessible object.
  QMetaObject::invokeMethod(this, &TEdit::RenewAccessible, Qt::QueuedConnection);
}

// Qt keeps one accessible object per widget once asked: one made for the
// other state goes, so that the next question gets the one that fits, and a
// screen reader that follows the focus is pointed at it.
void TEdit::RenewAccessible() {
  QAccessibleInterface* old = QAccessible::queryAccessibleInterface(this);
  if (!old || (dynamic_cast<StartShownAccessible*>(old) != nullptr) == startOnly_) return;
  QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
  if (!hasFocus()) return;
  QAccessibleEvent focus(this, QAccessible::Focus);
  QAccessible::updateAccessibility(&focus);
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
  const QString shown = fontMetrics().elidedText(ShownStart(), Qt::ElideRight, area.width());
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
  if (ShowsStartOnly() && KeyOfStartOnly(event)) return;
  if (event->matches(QKeySequence::Paste) && !isReadOnly()) {
    Paste(QGuiApplication::clipboard()->text());
    return;
  }
  QLineEdit::keyPressEvent(event);
}

// Takes the keys that the toolkit's no-echo mode gets wrong; false for others.
// Its undo would clear the field; its copy and cut would copy nothing.
bool TEdit::KeyOfStartOnly(const QKeyEvent* event) {
  if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) return true;
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
    return true;
  }
  if (event->matches(QKeySequence::Cut)) {
    CutSelection();
    return true;
  }
  return false;
}

void TEdit::CopySelection() const {
  if (hasSelectedText()) QGuiApplication::clipboard()->setText(selectedText());
}

// Copies the selection, then removes it as a paste of nothing would.
void TEdit::CutSelection() {
  if (!hasSelectedText() || isReadOnly()) return;
  CopySelection();
  Paste(QString());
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

namespace {

// The action of the toolkit's standard menu for `key`: Qt 6.4 gives its
// actions no names, only the key after a tab in their text; later versions
// name them ("edit-copy").
QAction* StandardAction(QMenu* menu, const char* name, QKeySequence::StandardKey key) {
  const QString keys = u'\t' + QKeySequence(key).toString(QKeySequence::NativeText);
  for (QAction* action : menu->actions()) {
    if (action->objectName() == QLatin1String(name) || action->text().endsWith(keys)) return action;
  }
  return nullptr;
}

// Makes the menu's action `name` run `run` instead of the toolkit's slot.
template <class Run>
QAction* Retarget(QMenu* menu, const char* name, QKeySequence::StandardKey key, QObject* context,
                  Run run) {
  QAction* action = StandardAction(menu, name, key);
  if (!action) return nullptr;
  action->disconnect();
  QObject::connect(action, &QAction::triggered, context, run);
  return action;
}

}  // namespace

void TEdit::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const auto& [name, key] :
       {std::pair{"edit-undo", QKeySequence::Undo}, std::pair{"edit-redo", QKeySequence::Redo}}) {
    if (QAction* action = StandardAction(menu, name, key))
      action->setEnabled(action->isEnabled() && !ShowsStartOnly());
  }
  // The toolkit's no-echo mode disables copy and cut; this class does them.
  if (ShowsStartOnly()) {
    if (QAction* copy =
            Retarget(menu, "edit-copy", QKeySequence::Copy, this, [this] { CopySelection(); }))
      copy->setEnabled(hasSelectedText());
    if (QAction* cut =
            Retarget(menu, "edit-cut", QKeySequence::Cut, this, [this] { CutSelection(); }))
      cut->setEnabled(hasSelectedText() && !isReadOnly());
  }
  Retarget(menu, "edit-paste", QKeySequence::Paste, this,
           [this] { Paste(QGuiApplication::clipboard()->text()); });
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
