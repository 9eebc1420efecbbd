// SPDX-License-Identifier: MIT
// The caret and the selection of the log: the keys that move them, where a
// move takes them, and the accessibility events of every change to the text,
// the caret and the selection.
#include <QAccessible>
#include <QGuiApplication>
#include <QKeyEvent>
#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "TrafficLog.h"
#include "TrafficLogEvents.h"
#include "TrafficLogUtf8.h"
#include "TrafficLogWords.h"

using logwords::NextBoundary;
using logwords::PreviousBoundary;
using logwords::WordEndAfter;
using logwords::WordStartBefore;

namespace {

const LogPosition kNoMove{-1, -1};
// The text carried by the event for the appends of one frame is cut at this
// length: in a flood the tools read what they want instead of receiving all
// of it, and the accessibility bus does not pile it up.
constexpr std::int64_t kInsertTextLimit = 4096;

int ToInt(std::int64_t offset) {
  return static_cast<int>(std::clamp<std::int64_t>(offset, 0, INT_MAX));
}

// Cells taken by the first `bytes` bytes of a line.
std::int64_t CellsBefore(std::string_view line, std::int64_t bytes) {
  const auto end = std::min(static_cast<std::size_t>(bytes), line.size());
  return logtext::CellsOf(reinterpret_cast<const unsigned char*>(line.data()), end);
}

}  // namespace

// The caret movements of the keys, as a key press maps to one.
enum class CaretMove {
  None,   // not a key of the caret
  Other,  // a key that moves nothing but ends a run of vertical moves
  Left,
  WordLeft,
  Right,
  WordRight,
  Up,
  Down,
  PageUp,
  PageDown,
  LineStart,
  LogStart,
  LineEnd,
  LogEnd,
  VerticalWithControl,  // Ctrl+Up and Ctrl+Down: move only in an empty log
};

namespace {

bool IsVertical(CaretMove move) {
  return move == CaretMove::Up || move == CaretMove::Down || move == CaretMove::PageUp ||
         move == CaretMove::PageDown || move == CaretMove::VerticalWithControl;
}

// The movement a key asks for; Shift (which extends the selection) and the
// keypad make no difference.
CaretMove MoveOfKey(const QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers =
      event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
  const bool control = modifiers == Qt::ControlModifier;
  if (modifiers != Qt::NoModifier && !control) return CaretMove::None;
  switch (event->key()) {
    case Qt::Key_Left:
      return control ? CaretMove::WordLeft : CaretMove::Left;
    case Qt::Key_Right:
      return control ? CaretMove::WordRight : CaretMove::Right;
    case Qt::Key_Up:
      return control ? CaretMove::VerticalWithControl : CaretMove::Up;
    case Qt::Key_Down:
      return control ? CaretMove::VerticalWithControl : CaretMove::Down;
    case Qt::Key_PageUp:
      return CaretMove::PageUp;
    case Qt::Key_PageDown:
      return CaretMove::PageDown;
    case Qt::Key_Home:
      return control ? CaretMove::LogStart : CaretMove::LineStart;
    case Qt::Key_End:
      return control ? CaretMove::LogEnd : CaretMove::LineEnd;
    default:
      return CaretMove::Other;
  }
}

}  // namespace

// Escape clears the selection and goes no further; Shift+F10 and the menu
// key open the context menu; the movement keys move the caret, with Shift
// extending the selection. Returns whether the key was one of these.
bool TrafficLog::MoveCaretByKey(const QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == Qt::Key_Escape) {
    PlaceCaret(cursor_, false);
    return true;
  }
  if (event->key() == Qt::Key_Menu ||
      (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
    RevealPosition(cursor_);
    ShowContextMenu(viewport()->mapToGlobal(CharacterRect(cursor_).bottomLeft()));
    return true;
  }
  return MoveCaret(MoveOfKey(event), modifiers & Qt::ShiftModifier);
}

// Moves the caret once and keeps it in view. A move other than a vertical
// one forgets the cell that vertical moves keep to; a page move scrolls the
// view by a page first. Returns false for a key that is not a move.
bool TrafficLog::MoveCaret(CaretMove move, bool extend) {
  if (move == CaretMove::None) return false;
  if (!IsVertical(move)) goalCell_ = -1;
  const bool rowMove = IsVertical(move) && move != CaretMove::VerticalWithControl;
  if (text_.LineCount() > 0 && rowMove && goalCell_ < 0) goalCell_ = RowAndCell(cursor_).second;
  if (text_.LineCount() > 0 && move == CaretMove::PageUp) ScrollTo(topRow_ - VisibleRows());
  if (text_.LineCount() > 0 && move == CaretMove::PageDown) ScrollTo(topRow_ + VisibleRows());
  const LogPosition target = CaretTarget(move);
  if (target == kNoMove) return false;
  PlaceCaret(target, extend);
  RevealPosition(cursor_);
  return true;
}

// Where a move takes the caret, or kNoMove where it goes nowhere.
LogPosition TrafficLog::CaretTarget(CaretMove move) const {
  if (text_.LineCount() == 0)
    return IsVertical(move) || move == CaretMove::LineStart || move == CaretMove::LogStart
               ? LogPosition{}
               : kNoMove;
  const std::string_view line = text_.Line(cursor_.line);
  const auto lineEnd = static_cast<std::int64_t>(line.size());
  const std::int64_t page = VisibleRows();
  switch (move) {
    case CaretMove::Left:
    case CaretMove::WordLeft:
      if (cursor_.byte == 0) return cursor_.line == 0 ? cursor_ : LineEndOf(cursor_.line - 1);
      return {cursor_.line, move == CaretMove::WordLeft ? WordStartBefore(line, cursor_.byte)
                                                        : PreviousBoundary(line, cursor_.byte)};
    case CaretMove::Right:
    case CaretMove::WordRight:
      if (cursor_.byte >= lineEnd)
        return cursor_.line + 1 < text_.LineCount() ? LogPosition{cursor_.line + 1, 0} : cursor_;
      return {cursor_.line, move == CaretMove::WordRight ? WordEndAfter(line, cursor_.byte)
                                                         : NextBoundary(line, cursor_.byte)};
    case CaretMove::Up:
      return RowMove(-1);
    case CaretMove::Down:
      return RowMove(1);
    case CaretMove::PageUp:
      return RowMove(-page);
    case CaretMove::PageDown:
      return RowMove(page);
    case CaretMove::LineStart:
      return {cursor_.line, 0};
    case CaretMove::LogStart:
      return {};
    case CaretMove::LineEnd:
      return {cursor_.line, lineEnd};
    case CaretMove::LogEnd:
      return text_.End();
    default:
      return kNoMove;
  }
}

LogPosition TrafficLog::LineEndOf(std::int64_t line) const {
  return {line, static_cast<std::int64_t>(text_.Line(line).size())};
}

// The place `rows` rows above (negative) or below the caret, in the cell
// where the last run of vertical moves started (goalCell_).
LogPosition TrafficLog::RowMove(std::int64_t rows) const {
  if (text_.RowCount() == 0) return {};
  const std::int64_t row = RowAndCell(cursor_).first;
  const std::int64_t target = std::clamp<std::int64_t>(row + rows, 0, text_.RowCount() - 1);
  const std::int64_t line = text_.LineOfRow(target);
  const std::int64_t index = target - text_.FirstRow(line);
  const std::int64_t columns = text_.Columns();
  // Past the end of a wrapped row the caret stays on it, before its last cell.
  const bool lastRow = index == text_.RowsOf(line) - 1;
  const std::int64_t goal = lastRow ? goalCell_ : std::min(goalCell_, columns - 1);
  const LogCell start = text_.CellAt(line, index * columns);
  return {line, text_.CellAt(line, index * columns + goal, start).byte};
}

void TrafficLog::PlaceCaret(LogPosition caret, bool extend) {
  const LogPosition oldAnchor = anchor_;
  const LogPosition oldCaret = cursor_;
  cursor_ = caret;
  if (!extend) anchor_ = caret;
  viewport()->update();
  if (extend) OfferSelection();
  NoteCaretMoved(oldAnchor, oldCaret);
}

void TrafficLog::SetSelection(LogPosition anchor, LogPosition caret) {
  const LogPosition oldAnchor = anchor_;
  const LogPosition oldCaret = cursor_;
  anchor_ = anchor;
  cursor_ = caret;
  goalCell_ = -1;
  viewport()->update();
  OfferSelection();
  NoteCaretMoved(oldAnchor, oldCaret);
}

// The row that shows a position and the cell in that row where it lies.
std::pair<std::int64_t, std::int64_t> TrafficLog::RowAndCell(LogPosition position) const {
  if (text_.LineCount() == 0) return {0, 0};
  const std::int64_t cells = CellsBefore(text_.Line(position.line), position.byte);
  const std::int64_t columns = text_.Columns();
  const std::int64_t index = std::min(cells / columns, text_.RowsOf(position.line) - 1);
  return {text_.FirstRow(position.line) + index, cells - index * columns};
}

QRect TrafficLog::CharacterRect(LogPosition position) const {
  const auto [row, cell] = RowAndCell(position);
  int cells = 1;
  if (text_.LineCount() > 0) {
    const std::string_view line = text_.Line(position.line);
    const auto at = static_cast<std::size_t>(position.byte);
    if (at < line.size()) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
      cells = logtext::CellWidth(logtext::DecodeUtf8(bytes + at, line.size() - at).code);
    }
  }
  const QPointF topLeft(kTextLeft + qreal(cell) * cellWidth_,
                        kMargin + qreal(row - topRow_) * lineHeight_);
  return QRectF(topLeft, QSizeF(cells * cellWidth_, lineHeight_)).toAlignedRect();
}

void TrafficLog::RevealPosition(LogPosition position) {
  const std::int64_t row = RowAndCell(position).first;
  if (row < topRow_) {
    ScrollTo(row);
  } else if (row >= topRow_ + VisibleRows()) {
    ScrollTo(row - VisibleRows() + 1);
  }
}

const TrafficLogOffsets& TrafficLog::Offsets() const {
  offsets_.Extend(text_);
  return offsets_;
}

QString TrafficLog::TextRange(std::int64_t from, std::int64_t to) const {
  const TrafficLogOffsets& offsets = Offsets();
  const std::string bytes =
      text_.Text(offsets.PositionOf(text_, from), offsets.PositionOf(text_, to));
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The caret goes to the new end unless text is selected. With a screen
// reader running, the index grows by the new lines, and the text added in
// one frame is sent as inserted once the frame ends. Without one, appends
// leave the index alone: the first query brings it up to date. What is news
// is announced by the window, which knows what it wrote.
void TrafficLog::NoteAppended(std::int64_t mark) {
  if (anchor_ == cursor_) anchor_ = cursor_ = text_.End();
  const std::int64_t firstLine = std::max<std::int64_t>(mark - releasedLines_, 0);
  if (!logevents::Heard() || firstLine >= text_.LineCount()) return;
  if (insertedMark_ >= 0) return;
  insertedMark_ = mark;
  insertTimer_.start();
}

// Sends the event for the lines appended since `insertedMark_`, from the
// line break before the first of them. A release in between has already
// told the tools of the new first line.
void TrafficLog::FlushInserted() {
  insertTimer_.stop();
  const std::int64_t mark = std::exchange(insertedMark_, -1);
  if (mark < 0) return;
  std::int64_t firstLine = mark - releasedLines_;
  if (releasedLines_ > 0) firstLine = std::max<std::int64_t>(firstLine, 1);
  if (firstLine >= text_.LineCount()) return;
  const TrafficLogOffsets& offsets = Offsets();
  const std::int64_t from = firstLine == 0 ? 0 : offsets.LineEnd(firstLine - 1);
  if (from >= INT_MAX) return;
  const std::int64_t to = std::min(offsets.Length(), from + kInsertTextLimit);
  logevents::Send(QAccessibleTextInsertEvent(this, static_cast<int>(from), TextRange(from, to)));
}

void TrafficLog::NoteClearing() {
  FlushInserted();
  if (logevents::Heard() && text_.LineCount() > 0) {
    const std::int64_t length = std::min(Offsets().Length(), logevents::kTextLimit);
    logevents::Send(QAccessibleTextRemoveEvent(this, 0, TextRange(0, length)));
  }
  offsets_.Reset();
  releasedLines_ = 0;
}

void TrafficLog::NoteCaretMoved(LogPosition oldAnchor, LogPosition oldCaret) {
  if (!logevents::Heard()) return;
  FlushInserted();
  const TrafficLogOffsets& offsets = Offsets();
  const std::int64_t anchor = offsets.OffsetOf(text_, anchor_);
  const std::int64_t caret = offsets.OffsetOf(text_, cursor_);
  const bool hadSelection = oldAnchor != oldCaret;
  if ((hadSelection || anchor_ != cursor_) && (oldAnchor != anchor_ || oldCaret != cursor_)) {
    QAccessibleTextSelectionEvent selection(this, ToInt(std::min(anchor, caret)),
                                            ToInt(std::max(anchor, caret)));
    selection.setCursorPosition(ToInt(caret));
    logevents::Send(std::move(selection));
  }
  if (oldCaret != cursor_) logevents::Send(QAccessibleTextCursorEvent(this, ToInt(caret)));
}
