// SPDX-License-Identifier: MIT
#include "TrafficLogEvents.h"

#include <QAccessible>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <string>
#include <utility>

namespace logevents {
namespace {

Listener listener = nullptr;

}  // namespace

bool Heard() {
  return listener || QAccessible::isActive();
}

void Send(QAccessibleEvent&& event) {
  if (listener) {
    listener(&event);
  } else {
    QAccessible::updateAccessibility(&event);
  }
}

void SetListener(Listener function) {
  listener = function;
}

}  // namespace logevents

namespace {

// Appends are told once a frame, at most this often, while the log has the
// focus and a screen reader reads it as it grows.
constexpr int kFrameMs = 15;
// The text carried by the event for the appends of one frame is cut at this
// length: in a flood the tools read what they want instead of receiving all
// of it, and the accessibility bus does not pile it up.
constexpr std::int64_t kInsertTextLimit = 4096;

int ToInt(std::int64_t offset) {
  return static_cast<int>(std::clamp<std::int64_t>(offset, 0, INT_MAX));
}

}  // namespace

TrafficLogEvents::TrafficLogEvents(QObject* log, const TrafficLogText& text)
    : log_(log), text_(text) {
  insertTimer_.setSingleShot(true);
  QObject::connect(&insertTimer_, &QTimer::timeout, log, [this] { FlushInserted(); });
}

const TrafficLogOffsets& TrafficLogEvents::Offsets() const {
  offsets_.Extend(text_);
  return offsets_;
}

QString TrafficLogEvents::TextRange(std::int64_t from, std::int64_t to) const {
  const TrafficLogOffsets& offsets = Offsets();
  const std::string bytes =
      text_.Text(offsets.PositionOf(text_, from), offsets.PositionOf(text_, to));
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void TrafficLogEvents::Appended(std::int64_t mark) {
  const std::int64_t firstLine = std::max<std::int64_t>(mark - releasedLines_, 0);
  if (!logevents::Heard() || firstLine >= text_.LineCount()) return;
  const int interval = HasFocus() ? kFrameMs : logevents::kUnfocusedMs;
  // A pending event waits no longer than the shorter interval once the
  // log has the focus.
  if (insertedMark_ < 0) {
    insertedMark_ = mark;
    insertTimer_.start(interval);
  } else if (insertTimer_.interval() > interval) {
    insertTimer_.start(interval);
  }
}

bool TrafficLogEvents::HasFocus() const {
  const auto* widget = qobject_cast<const QWidget*>(log_);
  return widget && widget->hasFocus();
}

// The event starts at the line break before the first new line. A release
// in between has already told the tools of the new first line.
void TrafficLogEvents::FlushInserted() {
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
  logevents::Send(QAccessibleTextInsertEvent(log_, static_cast<int>(from), TextRange(from, to)));
}

void TrafficLogEvents::Clearing() {
  FlushInserted();
  if (logevents::Heard() && text_.LineCount() > 0) {
    const std::int64_t length = std::min(Offsets().Length(), logevents::kTextLimit);
    logevents::Send(QAccessibleTextRemoveEvent(log_, 0, TextRange(0, length)));
  }
  offsets_.Reset();
  releasedLines_ = 0;
}

// The removed text is gone by now, so the removal event carries blanks of
// its length.
void TrafficLogEvents::Released(std::int64_t lines) {
  if (lines == 0) return;
  releasedLines_ += lines;
  if (offsets_.Lines() == 0) return;
  const std::int64_t removed =
      lines < offsets_.Lines() ? offsets_.LineEnd(lines) : offsets_.Length();
  offsets_.Release(text_, lines);
  if (!logevents::Heard() || text_.LineCount() == 0) return;
  const auto blanks = static_cast<qsizetype>(std::min(removed, logevents::kTextLimit));
  logevents::Send(QAccessibleTextRemoveEvent(log_, 0, QString(blanks, QLatin1Char(' '))));
  logevents::Send(QAccessibleTextInsertEvent(log_, 0, TextRange(0, offsets_.LineEnd(0))));
}

void TrafficLogEvents::CaretMoved(LogPosition oldAnchor, LogPosition oldCaret, LogPosition anchor,
                                  LogPosition caret) {
  if (!logevents::Heard()) return;
  FlushInserted();
  const TrafficLogOffsets& offsets = Offsets();
  const std::int64_t anchorAt = offsets.OffsetOf(text_, anchor);
  const std::int64_t caretAt = offsets.OffsetOf(text_, caret);
  const bool hadSelection = oldAnchor != oldCaret;
  if ((hadSelection || anchor != caret) && (oldAnchor != anchor || oldCaret != caret)) {
    QAccessibleTextSelectionEvent selection(log_, ToInt(std::min(anchorAt, caretAt)),
                                            ToInt(std::max(anchorAt, caretAt)));
    selection.setCursorPosition(ToInt(caretAt));
    logevents::Send(std::move(selection));
  }
  if (oldCaret != caret) logevents::Send(QAccessibleTextCursorEvent(log_, ToInt(caretAt)));
}
