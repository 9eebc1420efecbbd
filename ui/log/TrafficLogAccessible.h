// SPDX-License-Identifier: MIT
#pragma once

#include <QAccessibleWidget>

class TrafficLog;

// What screen readers see of the traffic log: a read-only multi-line text
// whose characters, words, lines and ranges are read from the log's own
// storage through its offset index, never from a copy of the whole text.
// Offsets are UTF-16 code units with the lines joined by '\n'.
class TrafficLogAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit TrafficLogAccessible(TrafficLog* log);

  // Makes Qt use this class for every TrafficLog; safe to call again. The
  // log never calls this class (it sends its events through
  // TrafficLogEvents.h): whoever shows a log installs it, the window does.
  static void Install();

  void* interface_cast(QAccessible::InterfaceType type) override;
  QAccessible::Role role() const override;
  QAccessible::State state() const override;
  QString text(QAccessible::Text type) const override;

  void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
  int selectionCount() const override;
  void addSelection(int startOffset, int endOffset) override;
  void removeSelection(int selectionIndex) override;
  void setSelection(int selectionIndex, int startOffset, int endOffset) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int startOffset, int endOffset) const override;
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                           int* endOffset) const override;
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                          int* endOffset) const override;
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                       int* endOffset) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int startIndex, int endIndex) override;
  QString attributes(int offset, int* startOffset, int* endOffset) const override;

 private:
  struct Range {
    std::int64_t start;
    std::int64_t end;
  };
  TrafficLog* Log() const;
  Range UnitAt(std::int64_t offset, QAccessible::TextBoundaryType type) const;
  Range WordAt(std::int64_t offset) const;
  Range SentenceAt(std::int64_t offset) const;
  QString Answer(Range range, int* startOffset, int* endOffset) const;
};
