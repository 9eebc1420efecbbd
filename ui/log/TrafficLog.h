// SPDX-License-Identifier: MIT
// Why the log is a widget of our own: QPlainTextEdit, measured first, took
// 12-18 MB/s of appended 64 KiB texts and kept 4.5 bytes of memory per logged
// character, too slow and too big for logs of hundreds of megabytes. This one
// keeps the text as UTF-8 in fixed chunks with a small record per line: it
// appends text lines at 254-538 MB/s and keeps 1.0-1.4 bytes per character
// (bench_log).
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "TrafficLogCaret.h"
#include "TrafficLogEvents.h"
#include "TrafficLogGrid.h"
#include "TrafficLogOffsets.h"
#include "TrafficLogText.h"

// The traffic log: a read-only text area that the program only appends to or
// empties. Text is drawn on a grid of fixed-pitch character cells and long
// lines wrap at the right edge, so an append costs the same however much the
// log holds: it lays out only the new lines and schedules one repaint.
class TrafficLog : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit TrafficLog(QWidget* parent = nullptr);

  // Adds text as the new last line and scrolls the end into view. A CR LF
  // pair inside it starts a new visual line; so does a lone CR or a lone LF.
  // An empty text adds an empty line. Lines from a peer's data are marked in
  // the left margin, and so is what `mark` says of them (the client that sent
  // them, the bytes cut off); their text is kept as it is. An append never
  // fails: when memory runs short the oldest lines are released (see
  // TrafficLogText).
  void AppendLine(const QString& text, LineOrigin origin = LineOrigin::Program, LineMark mark = {});
  // The same from UTF-8 bytes; ill-formed bytes are shown as U+FFFD.
  void AppendLineUtf8(std::string_view utf8, LineOrigin origin = LineOrigin::Program,
                      LineMark mark = {});
  // A block received in Bin or Normal mode, kept as its bytes and shown as
  // "<R> " and its rendering (TrafficLogText::AppendBlock); false when
  // nothing of it could be stored.
  bool AppendBlock(std::string_view bytes, codec::DisplayMode mode, LineMark mark = {});
  // Empties the log and gives its memory back.
  void ClearLines();
  // The memory budget of the log's text (default: DefaultLogBudget()).
  void SetBudget(std::size_t bytes);
  bool LineFromPeer(std::int64_t line) const { return text_.FromPeer(line); }

  // Where a client that sent lines is now: the number that reaches it, or -1
  // once it has left. The log knows no connections: whoever shows it installs
  // this (the window does), and calls SendersMoved when numbers change.
  using SenderPlace = std::function<int(std::uint32_t sender)>;
  void SetSenderPlace(SenderPlace place);
  void SendersMoved() { viewport()->update(); }
  // What the margin shows beside a line, in words for screen readers:
  // "sent by client 2", "sent by a client that has left", "cut with 9 bytes
  // not shown", or both joined by " and "; empty for a line with no mark.
  QString MarkDescription(std::int64_t line) const;
  void NoteLost(std::size_t bytes) { text_.NoteLost(bytes); }

  // The whole text, lines joined with '\n'.
  QString Text() const;
  QString SelectedText() const;
  qsizetype LineCount() const;
  std::size_t MemoryUsed() const;
  bool isReadOnly() const { return true; }

  // The layout: cells in a row, rows of all lines, the first row shown.
  int ColumnCount() const { return text_.Columns(); }
  std::int64_t RowCount() const { return text_.RowCount(); }
  std::int64_t TopRow() const { return topRow_; }
  const TrafficLogText& Content() const { return text_; }

  void SelectAll();
  // Puts the selection on the clipboard as UTF-8, costing about its own size
  // once more; says so in the error box when that memory cannot be had.
  void Copy();

  // The caret is the moving end of the selection; the anchor is the other.
  LogPosition Caret() const { return caret_.Caret(); }
  LogPosition Anchor() const { return caret_.Anchor(); }
  void SetSelection(LogPosition anchor, LogPosition caret);
  // Where each line starts for accessibility tools, brought up to date.
  const TrafficLogOffsets& Offsets() const { return events_.Offsets(); }
  // The text between two offsets of that index.
  QString TextRange(std::int64_t from, std::int64_t to) const {
    return events_.TextRange(from, to);
  }
  // Where the text starts in the viewport, after the margin with its marks.
  int TextLeft() const;
  // The colour behind a line, as it is painted.
  QColor LineBackground(std::int64_t line) const;
  // The cells of the character at a position, in viewport coordinates.
  QRect CharacterRect(LogPosition position) const;
  LogPosition PositionAtPoint(QPoint viewportPoint) const { return PositionAt(viewportPoint); }
  // Scrolls the least that shows the row of a position.
  void RevealPosition(LogPosition position);

 signals:
  // For tests only; nothing in the program listens to it. The oldest lines
  // were released: every kept line's number went down by `lines`, and line 0
  // is now the "Released: " line. Sent last, once the view and the index are
  // in step.
  void LinesReleased(std::int64_t lines);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Space between the text and the edges of the log.
  static constexpr int kMargin = 2;
  // The left margin holds the bar that marks a peer's lines, then the mark:
  // two cells for the sending client's number and one for the cut glyph.
  static constexpr int kBarLeft = 1;
  static constexpr int kBarWidth = 3;
  static constexpr int kMarkLeft = kBarLeft + kBarWidth + 1;
  static constexpr int kMarkCells = 3;

  int SenderPlaceOf(LineMark mark) const;
  void PaintMark(QPainter& painter, std::int64_t line, bool firstRow, bool lastRow, int y) const;
  void UpdateLayout();
  void ScrollTo(std::int64_t row);
  void ScrollToEnd();
  void ScheduleRepaint();
  void ShowAppended(std::int64_t mark);
  void SyncScrollBar();
  void SyncScrollBarAfterAppend();
  std::int64_t VisibleRows() const;
  std::int64_t MaxTopRow() const;
  LogPosition PositionAt(QPoint point) const;
  void SetSelectionEnd(QPoint point);
  void OfferSelection();
  QByteArray SelectedBytes() const;
  void LinesWereReleased(LogRelease release);
  void PaintOrigin(QPainter& painter, std::int64_t line, int y) const;
  void PaintLine(QPainter& painter, std::int64_t line, std::int64_t firstRow,
                 std::int64_t lastRow) const;
  void PaintSelection(QPainter& painter, std::int64_t line, std::string_view row,
                      std::int64_t rowStart, qreal x, qreal y) const;
  bool SelectUnitOnClick(const QMouseEvent* event);
  void ShowContextMenu(QPoint globalPos);
  void PaintCaretAndFocus(QPainter& painter) const;
  void LookUpCharacters();

  bool MoveCaretByKey(const QKeyEvent* event);
  bool MoveCaret(CaretMove move, bool extend);
  void PlaceCaret(LogPosition caret, bool extend);
  void NoteCaretMoved(LogPosition oldAnchor, LogPosition oldCaret);

  TrafficLogText text_;
  TrafficLogCaret caret_;
  TrafficLogEvents events_{this, text_};
  TrafficLogGrid grid_;
  SenderPlace senderPlace_;
  std::int64_t topRow_ = 0;
  std::int64_t barScale_ = 1;
  bool atEnd_ = true;
  bool syncing_ = false;
  bool selecting_ = false;
  QTimer repaintTimer_;
  bool repaintPending_ = false;
  bool lookUpPending_ = false;
  // Paces the scroll bar while the log lacks the focus.
  QTimer barTimer_;
  bool barPending_ = false;
  QElapsedTimer sinceDoubleClick_;
  QPoint doubleClickPoint_;
  // The selection's text, made once for the X11 selection and the clipboard
  // while the selection and the text it covers stay the same.
  struct SelectionCopy {
    LogPosition from, to;
    std::uint64_t generation = 0;
    QByteArray bytes;
  };
  mutable SelectionCopy selectionCopy_;
  std::uint64_t generation_ = 1;  // changes whenever lines are released or cleared
};
