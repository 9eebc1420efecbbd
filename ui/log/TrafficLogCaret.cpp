// SPDX-License-Identifier: MIT
#include "TrafficLogCaret.h"

#include <QKeyEvent>
#include <string_view>

#include "TrafficLogUtf8.h"
#include "TrafficLogWords.h"

using logwords::NextBoundary;
using logwords::PreviousBoundary;
using logwords::WordEndAfter;
using logwords::WordStartBefore;

namespace {

// Ctrl+Up and Ctrl+Down count as vertical, so StartMove leaves the goal cell alone for them and
// Target gives them the log start when the log is empty.
bool IsVertical(CaretMove move) {
  return move == CaretMove::Up || move == CaretMove::Down || move == CaretMove::PageUp ||
         move == CaretMove::PageDown || move == CaretMove::VerticalWithControl;
}

// Cells taken by the first `bytes` bytes of a line.
std::int64_t CellsBefore(std::string_view line, std::int64_t bytes) {
  // A byte position past the end of the line measures the whole line instead of reading beyond it.
  const auto end = std::min(static_cast<std::size_t>(bytes), line.size());
  return logtext::CellsOf(reinterpret_cast<const unsigned char*>(line.data()), end);
}

LogPosition LineEndOf(const TrafficLogText& text, std::int64_t line) {
  return {line, static_cast<std::int64_t>(text.LineSize(line))};
}

}  // namespace

CaretMove MoveOfKey(const QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers =
      event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
  // Control has to be the one modifier left: Ctrl+Shift+Left is a word move, while Ctrl+Alt+Left
  // maps to None.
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
      // Other still reaches StartMove as a move that is not vertical, so it clears the goal cell,
      // while Target answers kNoMove for it.
      return CaretMove::Other;
  }
}

// The goal cell is left as it is, so the caret can be placed after each step of a vertical run
// without losing the column.
void TrafficLogCaret::Place(LogPosition caret, bool extend) {
  cursor_ = caret;
  if (!extend) anchor_ = caret;
}

void TrafficLogCaret::Select(LogPosition anchor, LogPosition caret) {
  anchor_ = anchor;
  cursor_ = caret;
  goalCell_ = -1;
}

// Call this before Target for a vertical move: RowMove adds goalCell_ to the first cell of a row
// and does not check for -1. The goal is taken only when none is set, so a caret that starts at
// cell 40 and passes a line of 10 cells returns to cell 40 on the next long line.
void TrafficLogCaret::StartMove(CaretMove move, const TrafficLogText& text) {
  if (!IsVertical(move)) {
    goalCell_ = -1;
  } else if (move != CaretMove::VerticalWithControl && goalCell_ < 0 && text.LineCount() > 0) {
    goalCell_ = RowAndCell(text, cursor_).second;
  }
}

LogPosition TrafficLogCaret::Target(CaretMove move, const TrafficLogText& text,
                                    std::int64_t pageRows) const {
  // Without lines there is nothing for text.Line to read, so the empty log is answered first.
  if (text.LineCount() == 0)
    return IsVertical(move) || move == CaretMove::LineStart || move == CaretMove::LogStart
               ? LogPosition{}
               : kNoMove;
  const std::string_view line = text.Line(cursor_.line);
  const auto lineEnd = static_cast<std::int64_t>(line.size());
  switch (move) {
    case CaretMove::Left:
    case CaretMove::WordLeft:
      // At the start of a line both left moves cross to the end of the line above. On the first
      // line the answer is the caret's own place, not kNoMove.
      if (cursor_.byte == 0) return cursor_.line == 0 ? cursor_ : LineEndOf(text, cursor_.line - 1);
      return {cursor_.line, move == CaretMove::WordLeft ? WordStartBefore(line, cursor_.byte)
                                                        : PreviousBoundary(line, cursor_.byte)};
    case CaretMove::Right:
    case CaretMove::WordRight:
      if (cursor_.byte >= lineEnd)
        return cursor_.line + 1 < text.LineCount() ? LogPosition{cursor_.line + 1, 0} : cursor_;
      return {cursor_.line, move == CaretMove::WordRight ? WordEndAfter(line, cursor_.byte)
                                                         : NextBoundary(line, cursor_.byte)};
    case CaretMove::Up:
    case CaretMove::Down:
    case CaretMove::PageUp:
    case CaretMove::PageDown: {
      const std::int64_t rows = move == CaretMove::Up || move == CaretMove::Down ? 1 : pageRows;
      const bool up = move == CaretMove::Up || move == CaretMove::PageUp;
      return RowMove(text, up ? -rows : rows);
    }
    case CaretMove::LineStart:
      return {cursor_.line, 0};
    case CaretMove::LogStart:
      return {};
    case CaretMove::LineEnd:
      return {cursor_.line, lineEnd};
    case CaretMove::LogEnd:
      return text.End();
    // None, Other and, in a log with lines, VerticalWithControl end here.
    default:
      return kNoMove;
  }
}

// The place `rows` rows above (negative) or below the caret, in the cell
// where the last run of vertical moves started.
LogPosition TrafficLogCaret::RowMove(const TrafficLogText& text, std::int64_t rows) const {
  // With no rows the upper bound of the clamp below would be -1, under its lower bound, which
  // std::clamp does not allow.
  if (text.RowCount() == 0) return {};
  const std::int64_t row = RowAndCell(text, cursor_).first;
  // A page move near an edge stops at the first or last row: from row 95 of 100, 20 rows down
  // gives 115, cut to 99.
  const std::int64_t target = std::clamp<std::int64_t>(row + rows, 0, text.RowCount() - 1);
  const std::int64_t line = text.LineOfRow(target);
  const std::int64_t index = target - text.FirstRow(line);
  const std::int64_t columns = text.Columns();
  // Past the end of a wrapped row the caret stays on it, before its last cell.
  const bool lastRow = index == text.RowsOf(line) - 1;
  // Cell `columns` of a wrapped row is the first cell of the next one. With 80 columns a goal of
  // 80, taken at the end of a full last row, becomes 79 here, or the caret would land one row too
  // low.
  const std::int64_t goal = lastRow ? goalCell_ : std::min(goalCell_, columns - 1);
  const LogCell start = text.CellAt(line, index * columns);
  return {line, text.CellAt(line, index * columns + goal, start).byte};
}

void TrafficLogCaret::FollowEnd(const TrafficLogText& text) {
  if (!HasSelection()) anchor_ = cursor_ = text.End();
}

void TrafficLogCaret::Release(std::int64_t lines) {
  for (LogPosition* end : {&anchor_, &cursor_}) {
    end->line -= lines;
    if (end->line <= 0) *end = LogPosition{};
  }
}

std::pair<std::int64_t, std::int64_t> TrafficLogCaret::RowAndCell(const TrafficLogText& text,
                                                                  LogPosition position) {
  if (text.LineCount() == 0) return {0, 0};
  const std::int64_t cells = CellsBefore(text.Line(position.line), position.byte);
  const std::int64_t columns = text.Columns();
  // With 80 columns, 200 cells before the position give row 2 of the line and cell 40. The end of
  // a line that fills its last row would give one row too many, so the index is held to the last
  // row and the cell then equals `columns`.
  const std::int64_t index = std::min(cells / columns, text.RowsOf(position.line) - 1);
  return {text.FirstRow(position.line) + index, cells - index * columns};
}
