// SPDX-License-Identifier: MIT
// What the log tells the accessibility tools of changes to its text, its
// caret and its selection. The events go to Qt, as Qt's own widgets send
// theirs, from the code that makes the change.
#pragma once

#include <QString>
#include <QTimer>
#include <cstddef>
#include <cstdint>

#include "TrafficLogOffsets.h"
#include "TrafficLogText.h"

class QAccessibleEvent;
class QObject;

namespace logevents {

// While the log lacks the focus, its changes are told at most this often
// (ms): Orca treats more than 50 waiting events as a flood and then drops the
// showing events of the window's announcements.
constexpr int kUnfocusedMs = 1000;

// Texts carried by the events for a clear or a release are cut at this length.
constexpr std::int64_t kTextLimit = std::int64_t{1} << 20;

// Whether anyone hears the events: a tool through Qt's accessibility, or a
// listener. The log builds no event while nobody does.
bool Heard();
// Passes an event to QAccessible::updateAccessibility, or to the listener.
void Send(QAccessibleEvent&& event);

// The offscreen platform (tests, benchmarks) has no accessibility bridge,
// so Qt drops every event there; a listener hears them instead.
using Listener = void (*)(QAccessibleEvent* event);
void SetListener(Listener listener);

}  // namespace logevents

// The log's text as the tools see it (one offset index over the lines) and
// the events for its changes. With no tool listening, appends leave the
// index alone: the first query brings it up to date.
class TrafficLogEvents {
 public:
  TrafficLogEvents(QObject* log, const TrafficLogText& text);

  // Where each line starts for the tools, brought up to date.
  const TrafficLogOffsets& Offsets() const;
  // The text between two offsets of that index.
  QString TextRange(std::int64_t from, std::int64_t to) const;
  std::size_t MemoryUsed() const { return offsets_.MemoryUsed(); }

  // Counts lines from the last clear, released ones included, so that a
  // release during an append does not shift where the append began.
  std::int64_t AppendMark() const { return text_.LineCount() + releasedLines_; }
  // Lines were appended from `mark` on: they are told in one event when
  // the frame ends, or within a second while the log lacks the focus.
  void Appended(std::int64_t mark);
  // Sends the event for the appends not yet told.
  void FlushInserted();
  // The log is about to be emptied.
  void Clearing();
  // The oldest `lines` lines were released and line 0 rewritten.
  void Released(std::int64_t lines);
  // The selection or the caret may have moved.
  void CaretMoved(LogPosition oldAnchor, LogPosition oldCaret, LogPosition anchor,
                  LogPosition caret);

 private:
  bool HasFocus() const;

  QObject* log_;
  const TrafficLogText& text_;
  mutable TrafficLogOffsets offsets_;
  // The append mark of the first line not yet told in an insert event, or
  // -1: the appends of one frame are told in one event.
  std::int64_t insertedMark_ = -1;
  QTimer insertTimer_;
  std::int64_t releasedLines_ = 0;
};
