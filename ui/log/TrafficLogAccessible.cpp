// SPDX-License-Identifier: MIT
#include "TrafficLogAccessible.h"

#include <QAccessible>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <climits>

#include "TrafficLog.h"
#include "TrafficLogUtf8.h"
#include "TrafficLogWords.h"

namespace {

// Word and sentence boundaries are looked for this far around an offset,
// so that a long line costs no more than a short one.
constexpr std::int64_t kSegmentWindow = 4096;

int ToInt(std::int64_t offset) {
  return static_cast<int>(std::clamp<std::int64_t>(offset, 0, INT_MAX));
}

QAccessibleInterface* MakeAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String("TrafficLog") || !object || !object->isWidgetType())
    return nullptr;
  return new TrafficLogAccessible(static_cast<TrafficLog*>(object));
}

}  // namespace

TrafficLogAccessible::TrafficLogAccessible(TrafficLog* log)
    : QAccessibleWidget(log, QAccessible::EditableText) {}

void TrafficLogAccessible::Install() {
  static const bool installed = [] {
    QAccessible::installFactory(&MakeAccessible);
    return true;
  }();
  (void)installed;
}

TrafficLog* TrafficLogAccessible::Log() const {
  return static_cast<TrafficLog*>(widget());
}

void* TrafficLogAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QAccessible::Role TrafficLogAccessible::role() const {
  return QAccessible::EditableText;
}

QAccessible::State TrafficLogAccessible::state() const {
  QAccessible::State state = QAccessibleWidget::state();
  state.readOnly = true;
  state.editable = false;
  state.multiLine = true;
  state.selectableText = true;
  state.focusable = true;
  return state;
}

QString TrafficLogAccessible::text(QAccessible::Text type) const {
  const QString own = QAccessibleWidget::text(type);
  if (!own.isEmpty()) return own;
  if (type == QAccessible::Name) return QStringLiteral("Traffic log");
  return own;
}

void TrafficLogAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
  *startOffset = *endOffset = 0;
  const TrafficLog* log = Log();
  if (selectionIndex != 0 || log->Anchor() == log->Caret()) return;
  const TrafficLogOffsets& offsets = log->Offsets();
  const std::int64_t anchor = offsets.OffsetOf(log->Content(), log->Anchor());
  const std::int64_t caret = offsets.OffsetOf(log->Content(), log->Caret());
  *startOffset = ToInt(std::min(anchor, caret));
  *endOffset = ToInt(std::max(anchor, caret));
}

int TrafficLogAccessible::selectionCount() const {
  return Log()->Anchor() == Log()->Caret() ? 0 : 1;
}

void TrafficLogAccessible::addSelection(int startOffset, int endOffset) {
  setSelection(0, startOffset, endOffset);
}

void TrafficLogAccessible::removeSelection(int selectionIndex) {
  if (selectionIndex == 0) Log()->SetSelection(Log()->Caret(), Log()->Caret());
}

void TrafficLogAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
  if (selectionIndex != 0) return;
  TrafficLog* log = Log();
  const TrafficLogOffsets& offsets = log->Offsets();
  log->SetSelection(offsets.PositionOf(log->Content(), startOffset),
                    offsets.PositionOf(log->Content(), endOffset));
}

int TrafficLogAccessible::cursorPosition() const {
  return ToInt(Log()->Offsets().OffsetOf(Log()->Content(), Log()->Caret()));
}

void TrafficLogAccessible::setCursorPosition(int position) {
  TrafficLog* log = Log();
  const LogPosition caret = log->Offsets().PositionOf(log->Content(), position);
  log->SetSelection(caret, caret);
  log->RevealPosition(caret);
}

QString TrafficLogAccessible::text(int startOffset, int endOffset) const {
  if (endOffset < 0) endOffset = characterCount();
  return Log()->TextRange(startOffset, endOffset);
}

int TrafficLogAccessible::characterCount() const {
  return ToInt(Log()->Offsets().Length());
}

QString TrafficLogAccessible::Answer(Range range, int* startOffset, int* endOffset) const {
  *startOffset = ToInt(range.start);
  *endOffset = ToInt(range.end);
  return Log()->TextRange(range.start, range.end);
}

QString TrafficLogAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                           int* startOffset, int* endOffset) const {
  return Answer(UnitAt(offset, boundaryType), startOffset, endOffset);
}

QString TrafficLogAccessible::textBeforeOffset(int offset,
                                               QAccessible::TextBoundaryType boundaryType,
                                               int* startOffset, int* endOffset) const {
  const Range at = UnitAt(offset, boundaryType);
  if (at.start <= 0) return Answer({0, 0}, startOffset, endOffset);
  return Answer(UnitAt(at.start - 1, boundaryType), startOffset, endOffset);
}

QString TrafficLogAccessible::textAfterOffset(int offset,
                                              QAccessible::TextBoundaryType boundaryType,
                                              int* startOffset, int* endOffset) const {
  const std::int64_t count = Log()->Offsets().Length();
  const Range at = UnitAt(offset, boundaryType);
  if (at.end >= count || at.end == at.start) return Answer({count, count}, startOffset, endOffset);
  return Answer(UnitAt(at.end, boundaryType), startOffset, endOffset);
}

// The character, word, sentence, line (a line of the log and its line
// break) or whole text that holds an offset.
TrafficLogAccessible::Range TrafficLogAccessible::UnitAt(std::int64_t offset,
                                                         QAccessible::TextBoundaryType type) const {
  const TrafficLog* log = Log();
  const TrafficLogOffsets& offsets = log->Offsets();
  const std::int64_t count = offsets.Length();
  offset = std::clamp<std::int64_t>(offset, 0, count);
  switch (type) {
    case QAccessible::CharBoundary: {
      if (offset >= count) return {count, count};
      const LogPosition at = offsets.PositionOf(log->Content(), offset);
      const std::int64_t start = offsets.OffsetOf(log->Content(), at);
      const std::int64_t end = offsets.OffsetOf(log->Content(), {at.line, at.byte + 1});
      return {start, std::max(end, start + 1)};
    }
    case QAccessible::WordBoundary:
      return WordAt(offset);
    case QAccessible::SentenceBoundary:
      return SentenceAt(offset);
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary: {
      if (offsets.Lines() == 0) return {0, 0};
      const std::int64_t line = offsets.LineOf(offset);
      return {offsets.LineStart(line), std::min(offsets.LineEnd(line) + 1, count)};
    }
    case QAccessible::NoBoundary:
      break;
  }
  return {0, count};
}

// The word that the keys move by (TrafficLogWords.h) with the blanks after
// it, found in a window of the offset's line; a line break is a word of its
// own.
TrafficLogAccessible::Range TrafficLogAccessible::WordAt(std::int64_t offset) const {
  const TrafficLog* log = Log();
  const TrafficLogOffsets& offsets = log->Offsets();
  if (offsets.Lines() == 0) return {0, 0};
  if (offset >= offsets.LineEnd(offsets.LineOf(offset)))
    return offset < offsets.Length() ? Range{offset, offset + 1} : Range{offset, offset};
  const LogPosition at = offsets.PositionOf(log->Content(), offset);
  const std::string_view line = log->Content().Line(at.line);
  const auto size = static_cast<std::int64_t>(line.size());
  const auto snap = [&](std::int64_t byte) {
    while (byte < size && logtext::IsContinuation(static_cast<unsigned char>(line[byte]))) ++byte;
    return byte;
  };
  const std::int64_t from = snap(std::max<std::int64_t>(at.byte - kSegmentWindow, 0));
  const std::int64_t to = snap(std::min(at.byte + kSegmentWindow, size));
  const auto [start, end] = logwords::SpokenWordAt(
      line.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)),
      at.byte - from);
  return {offsets.OffsetOf(log->Content(), {at.line, from + start}),
          offsets.OffsetOf(log->Content(), {at.line, from + end})};
}

// A sentence, found in a window of the offset's line; a line break is a
// segment of its own.
TrafficLogAccessible::Range TrafficLogAccessible::SentenceAt(std::int64_t offset) const {
  const TrafficLog* log = Log();
  const TrafficLogOffsets& offsets = log->Offsets();
  if (offsets.Lines() == 0) return {0, 0};
  const std::int64_t line = offsets.LineOf(offset);
  const std::int64_t lineEnd = offsets.LineEnd(line);
  if (offset >= lineEnd)
    return offset < offsets.Length() ? Range{offset, offset + 1} : Range{offset, offset};
  const auto snap = [&](std::int64_t at) {
    return offsets.OffsetOf(log->Content(), offsets.PositionOf(log->Content(), at));
  };
  const std::int64_t from = snap(std::max(offsets.LineStart(line), offset - kSegmentWindow));
  const std::int64_t to = snap(std::min(lineEnd, offset + kSegmentWindow));
  const QString window = log->TextRange(from, to);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, window);
  const auto at = static_cast<qsizetype>(offset - from);
  finder.setPosition(at);
  const qsizetype start = finder.isAtBoundary() ? at : finder.toPreviousBoundary();
  finder.setPosition(at);
  const qsizetype end = finder.toNextBoundary();
  return {from + std::max<qsizetype>(start, 0), end < 0 ? to : from + end};
}

QRect TrafficLogAccessible::characterRect(int offset) const {
  const TrafficLog* log = Log();
  const QRect rect = log->CharacterRect(log->Offsets().PositionOf(log->Content(), offset));
  return {log->viewport()->mapToGlobal(rect.topLeft()), rect.size()};
}

int TrafficLogAccessible::offsetAtPoint(const QPoint& point) const {
  const TrafficLog* log = Log();
  const QPoint local = log->viewport()->mapFromGlobal(point);
  if (!log->viewport()->rect().contains(local)) return -1;
  return ToInt(log->Offsets().OffsetOf(log->Content(), log->PositionAtPoint(local)));
}

void TrafficLogAccessible::scrollToSubstring(int startIndex, int) {
  TrafficLog* log = Log();
  log->RevealPosition(log->Offsets().PositionOf(log->Content(), startIndex));
}

// Each log line is one run of attributes: the colour behind it, which is
// tinted for the lines of a peer's data, and what the mark in the margin
// says (the client that sent it, the bytes cut off). Qt passes only
// attributes it knows to the screen reader, and Orca speaks these two
// ("background color", "family name"), so that a line a peer forged is told
// apart by ear as it is by eye, and so is who sent it. "font-family" is the
// one attribute Qt 6.4 passes on with a text of our own (it drops
// "font-style"); the text holds no ':' or ';', which Qt reads as
// separators, and no ',', after which Orca reads no more of a family name.
QString TrafficLogAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
  const TrafficLogOffsets& offsets = Log()->Offsets();
  if (offset < 0 || offset >= offsets.Length()) {
    *startOffset = *endOffset = offset;
    return {};
  }
  const std::int64_t line = offsets.LineOf(offset);
  *startOffset = ToInt(offsets.LineStart(line));
  *endOffset = ToInt(std::min(offsets.LineEnd(line) + 1, offsets.Length()));
  const QColor colour = Log()->LineBackground(line);
  QString attributes = QStringLiteral("background-color:rgb(%1,%2,%3);")
                           .arg(colour.red())
                           .arg(colour.green())
                           .arg(colour.blue());
  const QString mark = Log()->MarkDescription(line);
  if (!mark.isEmpty()) attributes += QStringLiteral("font-family:") + mark + u';';
  return attributes;
}
