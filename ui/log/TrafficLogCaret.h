// SPDX-License-Identifier: MIT
// The caret and the selection of the log, and where the movement keys take
// them. Nothing here scrolls, paints or tells the accessibility tools: the
// widget asks where a move goes, then moves once and does those itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "TrafficLogText.h"

class QKeyEvent;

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

// The movement a key asks for; Shift (which extends the selection) and the
// keypad make no difference.
CaretMove MoveOfKey(const QKeyEvent* event);

// Where a move goes nowhere.
inline constexpr LogPosition kNoMove{-1, -1};

// The caret is the moving end of the selection; the anchor is the other.
// With both at one place nothing is selected.
class TrafficLogCaret {
 public:
  LogPosition Caret() const { return cursor_; }
  LogPosition Anchor() const { return anchor_; }
  LogPosition SelectionStart() const { return std::min(anchor_, cursor_); }
  LogPosition SelectionEnd() const { return std::max(anchor_, cursor_); }
  bool HasSelection() const { return anchor_ != cursor_; }

  // Moves the caret; with `extend` the anchor stays, which selects.
  void Place(LogPosition caret, bool extend);
  // Sets both ends and ends a run of vertical moves.
  void Select(LogPosition anchor, LogPosition caret);
  void Reset() { *this = {}; }
  // A move other than a vertical one forgets the cell that vertical moves
  // keep to; the first of a run of vertical moves remembers it.
  void StartMove(CaretMove move, const TrafficLogText& text);
  void ForgetGoal() { goalCell_ = -1; }

  // Where a move takes the caret in `text`, with `pageRows` rows to a page
  // move, or kNoMove where it goes nowhere.
  LogPosition Target(CaretMove move, const TrafficLogText& text, std::int64_t pageRows) const;

  // After an append the caret goes to the new end unless text is selected.
  void FollowEnd(const TrafficLogText& text);
  // After the oldest lines were released: both ends stay on the lines they
  // were on; an end in a released line moves to the start of the log.
  void Release(std::int64_t lines);

  // The row that shows a position and the cell in that row where it lies.
  static std::pair<std::int64_t, std::int64_t> RowAndCell(const TrafficLogText& text,
                                                          LogPosition position);

 private:
  LogPosition RowMove(const TrafficLogText& text, std::int64_t rows) const;

  LogPosition anchor_;
  LogPosition cursor_;
  // The cell where the last run of vertical moves started, or -1.
  std::int64_t goalCell_ = -1;
};
