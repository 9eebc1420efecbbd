// SPDX-License-Identifier: MIT
#include "TrafficLog.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QScrollBar>
#include <QStringList>
#include <QStyleHints>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "ErrorBox.h"
#include "TrafficLogEvents.h"
#include "TrafficLogUtf8.h"
#include "TrafficLogWords.h"

namespace {

// The scroll bar counts in steps of several rows when a log has more rows.
constexpr std::int64_t kBarLimit = std::int64_t{1} << 30;
// Appends that come in a stream repaint the log at most this often (ms).
constexpr int kRepaintInterval = 15;

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

TrafficLog::TrafficLog(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  grid_.SetFont(font());
  text_.OnRelease([this](LogRelease release) { LinesWereReleased(release); });
  repaintTimer_.setSingleShot(true);
  repaintTimer_.setInterval(kRepaintInterval);
  connect(&repaintTimer_, &QTimer::timeout, this, [this] {
    if (!repaintPending_) return;
    repaintPending_ = false;
    ScheduleRepaint();
  });
  barTimer_.setSingleShot(true);
  barTimer_.setInterval(logevents::kUnfocusedMs);
  connect(&barTimer_, &QTimer::timeout, this, [this] {
    if (!barPending_) return;
    barPending_ = false;
    SyncScrollBar();
    barTimer_.start();
  });
}

void TrafficLog::AppendLine(const QString& text, LineOrigin origin, LineMark mark) {
  const QByteArray utf8 = text.toUtf8();
  AppendLineUtf8({utf8.constData(), static_cast<std::size_t>(utf8.size())}, origin, mark);
}

void TrafficLog::AppendLineUtf8(std::string_view utf8, LineOrigin origin, LineMark mark) {
  const std::int64_t first = events_.AppendMark();
  text_.Append(utf8, origin, mark);
  ShowAppended(first);
}

bool TrafficLog::AppendBlock(std::string_view bytes, codec::DisplayMode mode, LineMark mark) {
  const std::int64_t first = events_.AppendMark();
  const bool stored = text_.AppendBlock(bytes, mode, mark);
  ShowAppended(first);
  return stored;
}

// Scrolls to the end after an append, tells the tools, and repaints.
void TrafficLog::ShowAppended(std::int64_t mark) {
  topRow_ = MaxTopRow();
  atEnd_ = true;
  caret_.FollowEnd(text_);
  events_.Appended(mark);
  ScheduleRepaint();
}

// Updates the scroll bar and repaints at once after an append that comes
// alone, and at most once an interval while appends come in a stream, so
// that painting does not slow down a fast peer.
void TrafficLog::ScheduleRepaint() {
  if (repaintTimer_.isActive()) {
    repaintPending_ = true;
    return;
  }
  SyncScrollBarAfterAppend();
  viewport()->update();
  repaintTimer_.start();
}

// Every change of the scroll bar's value is an event for the accessibility
// tools: while the log lacks the focus and a tool listens, a stream of
// appends moves the bar at most once a second, as the log's own text events.
void TrafficLog::SyncScrollBarAfterAppend() {
  if (hasFocus() || !logevents::Heard()) {
    SyncScrollBar();
  } else if (barTimer_.isActive()) {
    barPending_ = true;
  } else {
    SyncScrollBar();
    barTimer_.start();
  }
}

void TrafficLog::ClearLines() {
  events_.Clearing();
  text_.Clear();
  ++generation_;
  selectionCopy_ = {};
  caret_.Reset();
  selecting_ = false;
  ScrollToEnd();
}

QString TrafficLog::Text() const {
  const std::string text = text_.Text({}, text_.End());
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString TrafficLog::SelectedText() const {
  const std::string text = text_.Text(caret_.SelectionStart(), caret_.SelectionEnd());
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

qsizetype TrafficLog::LineCount() const {
  return static_cast<qsizetype>(text_.LineCount());
}

std::size_t TrafficLog::MemoryUsed() const {
  return text_.MemoryUsed() + events_.MemoryUsed();
}

void TrafficLog::SelectAll() {
  SetSelection({}, text_.End());
}

void TrafficLog::SetBudget(std::size_t bytes) {
  text_.SetBudget(bytes);
}

namespace {

// The text as plain text in UTF-8, which is what other programs ask for;
// stored as bytes, it is handed out without a conversion.
QMimeData* PlainText(const QByteArray& utf8) {
  auto* data = new QMimeData;
  data->setData(QStringLiteral("text/plain"), utf8);
  return data;
}

}  // namespace

void TrafficLog::Copy() {
  if (!caret_.HasSelection()) return;
  const QByteArray bytes = SelectedBytes();
  if (bytes.isNull()) {
    const std::size_t size = text_.TextSize(caret_.SelectionStart(), caret_.SelectionEnd());
    vx::ShowErrorBox(QStringLiteral("Not enough memory to copy the selection (") +
                     QString::number(size) + QStringLiteral(" bytes)"));
    return;
  }
  QGuiApplication::clipboard()->setMimeData(PlainText(bytes));
}

// Puts a new selection where X11 programs paste it with the middle button;
// a selection too large for the memory left is not offered.
void TrafficLog::OfferSelection() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!caret_.HasSelection() || !clipboard->supportsSelection()) return;
  const QByteArray bytes = SelectedBytes();
  if (!bytes.isNull()) clipboard->setMimeData(PlainText(bytes), QClipboard::Selection);
}

// The selected text as UTF-8, made at most once for a selection; a null
// array when the memory for it cannot be had.
QByteArray TrafficLog::SelectedBytes() const {
  const LogPosition from = caret_.SelectionStart();
  const LogPosition to = caret_.SelectionEnd();
  SelectionCopy& copy = selectionCopy_;
  if (copy.generation == generation_ && copy.from == from && copy.to == to) return copy.bytes;
  copy = {};
  const std::size_t size = text_.TextSize(from, to);
  // Asked of the system first: a failed allocation inside Qt ends the program.
  void* probe = std::malloc(size + 1);
  if (!probe) return {};
  std::free(probe);
  QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
  text_.CopyText(from, to, bytes.data());
  copy = {from, to, generation_, bytes};
  return bytes;
}

// The whole of a release as the widget sees it, called by the storage after
// it dropped its oldest lines and rewrote line 0 (TrafficLogText::OnRelease).
// The view and the selection stay on the lines they showed (positions in
// released lines move to the start of the log); the offset index drops the
// released lines' entries; the tools are told that the start of the text was
// replaced by the new first line.
void TrafficLog::LinesWereReleased(LogRelease release) {
  ++generation_;
  selectionCopy_ = {};
  caret_.Release(release.lines);
  if (!atEnd_) topRow_ = std::max<std::int64_t>(topRow_ - release.rows, 0);
  events_.Released(release.lines);
  emit LinesReleased(release.lines);
}

// Fits the rows to the width, keeping either the end or the first character
// shown at the top in view.
void TrafficLog::UpdateLayout() {
  const qreal width = viewport()->width() - TextLeft() - kMargin;
  // One cell is kept free for a wide character that starts in the last one.
  const int columns = std::max(static_cast<int>(width / grid_.CellWidth()) - 1, 2);
  if (columns != text_.Columns() && text_.RowCount() > 0) {
    const std::int64_t line = text_.LineOfRow(topRow_);
    const std::int64_t cell = (topRow_ - text_.FirstRow(line)) * text_.Columns();
    text_.SetColumns(columns);
    topRow_ = text_.FirstRow(line) + cell / columns;
  }
  text_.SetColumns(columns);
  if (atEnd_) {
    ScrollToEnd();
  } else {
    ScrollTo(topRow_);
  }
}

std::int64_t TrafficLog::VisibleRows() const {
  return std::max((viewport()->height() - kMargin) / grid_.LineHeight(), 1);
}

std::int64_t TrafficLog::MaxTopRow() const {
  return std::max<std::int64_t>(text_.RowCount() - VisibleRows(), 0);
}

void TrafficLog::ScrollTo(std::int64_t row) {
  topRow_ = std::clamp<std::int64_t>(row, 0, MaxTopRow());
  atEnd_ = topRow_ == MaxTopRow();
  SyncScrollBar();
  viewport()->update();
}

void TrafficLog::ScrollToEnd() {
  topRow_ = MaxTopRow();
  atEnd_ = true;
  SyncScrollBar();
  viewport()->update();
}

void TrafficLog::SyncScrollBar() {
  const std::int64_t maxTop = MaxTopRow();
  barScale_ = maxTop / kBarLimit + 1;
  QScrollBar* bar = verticalScrollBar();
  syncing_ = true;
  bar->setRange(0, static_cast<int>(maxTop / barScale_));
  bar->setPageStep(static_cast<int>(std::max<std::int64_t>(VisibleRows() / barScale_, 1)));
  bar->setSingleStep(1);
  bar->setValue(static_cast<int>(topRow_ / barScale_));
  syncing_ = false;
}

void TrafficLog::scrollContentsBy(int, int) {
  if (syncing_) return;
  const QScrollBar* bar = verticalScrollBar();
  const std::int64_t row = bar->value() == bar->maximum() ? MaxTopRow() : bar->value() * barScale_;
  topRow_ = std::clamp<std::int64_t>(row, 0, MaxTopRow());
  atEnd_ = topRow_ == MaxTopRow();
  viewport()->update();
}

void TrafficLog::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateLayout();
}

void TrafficLog::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    grid_.SetFont(font());
    UpdateLayout();
  }
}

// Copies, selects and moves the caret; every other key, Enter and typing
// included, goes on to the window unchanged.
void TrafficLog::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    Copy();
  } else if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
  } else if (!MoveCaretByKey(event)) {
    event->ignore();
  }
}

// Escape clears the selection and goes no further; Shift+F10 and the menu
// key open the context menu; the movement keys move the caret, with Shift
// extending the selection. Returns whether the key was one of these.
bool TrafficLog::MoveCaretByKey(const QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == Qt::Key_Escape) {
    PlaceCaret(caret_.Caret(), false);
    return true;
  }
  if (event->key() == Qt::Key_Menu ||
      (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
    RevealPosition(caret_.Caret());
    ShowContextMenu(viewport()->mapToGlobal(CharacterRect(caret_.Caret()).bottomLeft()));
    return true;
  }
  return MoveCaret(MoveOfKey(event), modifiers & Qt::ShiftModifier);
}

// Moves the caret once and keeps it in view; a page move scrolls the view
// by a page first. Returns false for a key that is not a move.
bool TrafficLog::MoveCaret(CaretMove move, bool extend) {
  if (move == CaretMove::None) return false;
  caret_.StartMove(move, text_);
  if (text_.LineCount() > 0 && move == CaretMove::PageUp) ScrollTo(topRow_ - VisibleRows());
  if (text_.LineCount() > 0 && move == CaretMove::PageDown) ScrollTo(topRow_ + VisibleRows());
  const LogPosition target = caret_.Target(move, text_, VisibleRows());
  if (target == kNoMove) return false;
  PlaceCaret(target, extend);
  RevealPosition(caret_.Caret());
  return true;
}

void TrafficLog::PlaceCaret(LogPosition caret, bool extend) {
  const TrafficLogCaret old = caret_;
  caret_.Place(caret, extend);
  viewport()->update();
  if (extend) OfferSelection();
  NoteCaretMoved(old.Anchor(), old.Caret());
}

void TrafficLog::SetSelection(LogPosition anchor, LogPosition caret) {
  const TrafficLogCaret old = caret_;
  caret_.Select(anchor, caret);
  viewport()->update();
  OfferSelection();
  NoteCaretMoved(old.Anchor(), old.Caret());
}

void TrafficLog::NoteCaretMoved(LogPosition oldAnchor, LogPosition oldCaret) {
  events_.CaretMoved(oldAnchor, oldCaret, caret_.Anchor(), caret_.Caret());
}

QRect TrafficLog::CharacterRect(LogPosition position) const {
  const auto [row, cell] = TrafficLogCaret::RowAndCell(text_, position);
  int cells = 1;
  if (text_.LineCount() > 0) {
    const std::string_view line = text_.Line(position.line);
    const auto at = static_cast<std::size_t>(position.byte);
    if (at < line.size())
      cells = logtext::CellWidth(logtext::DecodeUtf8(Bytes(line) + at, line.size() - at).code);
  }
  const QPointF topLeft(TextLeft() + qreal(cell) * grid_.CellWidth(),
                        kMargin + qreal(row - topRow_) * grid_.LineHeight());
  return QRectF(topLeft, QSizeF(cells * grid_.CellWidth(), grid_.LineHeight())).toAlignedRect();
}

void TrafficLog::RevealPosition(LogPosition position) {
  const std::int64_t row = TrafficLogCaret::RowAndCell(text_, position).first;
  if (row < topRow_) {
    ScrollTo(row);
  } else if (row >= topRow_ + VisibleRows()) {
    ScrollTo(row - VisibleRows() + 1);
  }
}

// The character boundary nearest to a point of the viewport.
LogPosition TrafficLog::PositionAt(QPoint point) const {
  if (text_.RowCount() == 0) return {};
  const auto offset =
      static_cast<std::int64_t>(std::floor(qreal(point.y() - kMargin) / grid_.LineHeight()));
  const std::int64_t row = topRow_ + offset;
  if (row < 0) return {};
  if (row >= text_.RowCount()) return text_.End();
  const std::int64_t line = text_.LineOfRow(row);
  const std::int64_t rowStart = (row - text_.FirstRow(line)) * text_.Columns();
  const auto column = std::clamp<std::int64_t>(
      std::llround((point.x() - TextLeft()) / grid_.CellWidth()), 0, text_.Columns());
  const LogCell start = text_.CellAt(line, rowStart);
  return {line, text_.CellAt(line, rowStart + column, start).byte};
}

// A click places the caret, Shift+click moves it keeping the anchor, and a
// click soon after a double-click selects the line.
void TrafficLog::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || SelectUnitOnClick(event)) return;
  PlaceCaret(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
  selecting_ = true;
  caret_.ForgetGoal();
}

void TrafficLog::mouseMoveEvent(QMouseEvent* event) {
  if (selecting_ && (event->buttons() & Qt::LeftButton)) {
    SetSelectionEnd(event->position().toPoint());
  }
}

void TrafficLog::mouseReleaseEvent(QMouseEvent* event) {
  if (!selecting_ || event->button() != Qt::LeftButton) return;
  SetSelectionEnd(event->position().toPoint());
  selecting_ = false;
  OfferSelection();
  NoteCaretMoved({-1, -1}, {-1, -1});
}

// Moves the moving end of the selection, scrolling while the mouse is
// above or below the text.
void TrafficLog::SetSelectionEnd(QPoint point) {
  if (point.y() < 0) ScrollTo(topRow_ - 1);
  if (point.y() >= viewport()->height()) ScrollTo(topRow_ + 1);
  caret_.Place(PositionAt(point), true);
  viewport()->update();
}

// The menu key opens the menu at the caret, a right click where it is.
void TrafficLog::contextMenuEvent(QContextMenuEvent* event) {
  const bool atCaret = event->reason() == QContextMenuEvent::Keyboard;
  ShowContextMenu(atCaret ? viewport()->mapToGlobal(CharacterRect(caret_.Caret()).bottomLeft())
                          : event->globalPos());
}

void TrafficLog::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || text_.LineCount() == 0) return;
  const QPoint point = event->position().toPoint();
  // The boundary before the character under the pointer.
  const LogPosition at = PositionAt(point - QPoint(static_cast<int>(grid_.CellWidth() / 2), 0));
  const auto [start, end] = logwords::UnitAt(text_.Line(at.line), at.byte);
  SetSelection({at.line, start}, {at.line, end});
  selecting_ = false;
  sinceDoubleClick_.start();
  doubleClickPoint_ = point;
}

// A press soon after a double-click, near it, selects the whole line.
bool TrafficLog::SelectUnitOnClick(const QMouseEvent* event) {
  const QStyleHints* hints = QGuiApplication::styleHints();
  const QPoint point = event->position().toPoint();
  const bool triple = sinceDoubleClick_.isValid() &&
                      sinceDoubleClick_.elapsed() <= hints->mouseDoubleClickInterval() &&
                      (point - doubleClickPoint_).manhattanLength() <= hints->startDragDistance();
  sinceDoubleClick_.invalidate();
  if (!triple || text_.LineCount() == 0) return false;
  const std::int64_t line = PositionAt(point).line;
  SetSelection({line, 0}, {line, static_cast<std::int64_t>(text_.LineSize(line))});
  selecting_ = false;
  return true;
}

void TrafficLog::ShowContextMenu(QPoint globalPos) {
  QMenu menu(this);
  QAction* copy = menu.addAction(QStringLiteral("Copy"), this, &TrafficLog::Copy);
  copy->setShortcut(QKeySequence(QKeySequence::Copy));
  copy->setEnabled(caret_.HasSelection());
  QAction* all = menu.addAction(QStringLiteral("Select All"), this, &TrafficLog::SelectAll);
  all->setShortcut(QKeySequence(QKeySequence::SelectAll));
  for (QAction* action : {copy, all}) action->setShortcutVisibleInContextMenu(true);
  menu.exec(globalPos);
}

void TrafficLog::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void TrafficLog::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

// While the log has the focus: a frame inside its edges in the highlight
// colour, and a caret one pixel wide in the text colour.
void TrafficLog::PaintCaretAndFocus(QPainter& painter) const {
  if (!hasFocus()) return;
  painter.save();
  painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(viewport()->rect()).adjusted(1, 1, -1, -1));
  const QRect caret = CharacterRect(caret_.Caret());
  painter.fillRect(QRect(caret.left(), caret.top(), 1, caret.height()),
                   palette().color(QPalette::Text));
  painter.restore();
}

void TrafficLog::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setFont(font());
  grid_.StartPaint();
  const std::int64_t last = std::min(topRow_ + VisibleRows() + 1, text_.RowCount()) - 1;
  for (std::int64_t row = topRow_; row <= last;) {
    const std::int64_t line = text_.LineOfRow(row);
    const std::int64_t lineLast = std::min(text_.FirstRow(line) + text_.RowsOf(line) - 1, last);
    PaintLine(painter, line, row, lineLast);
    row = lineLast + 1;
  }
  PaintCaretAndFocus(painter);
  if (grid_.Pending() && !lookUpPending_) {
    lookUpPending_ = true;
    QTimer::singleShot(0, this, &TrafficLog::LookUpCharacters);
  }
}

// Characters a paint left blank are looked up a few milliseconds a turn of
// the event loop, and drawn by one paint, at the pace of appends, once all
// are known.
void TrafficLog::LookUpCharacters() {
  using namespace std::chrono_literals;
  if (!grid_.LookUpPending(2ms)) {
    QTimer::singleShot(0, this, &TrafficLog::LookUpCharacters);
    return;
  }
  lookUpPending_ = false;
  ScheduleRepaint();
}

// Paints rows firstRow..lastRow of a line, finding where each starts by one
// forward scan; only their text is rendered of a line kept as received bytes.
void TrafficLog::PaintLine(QPainter& painter, std::int64_t line, std::int64_t firstRow,
                           std::int64_t lastRow) const {
  const std::int64_t base = text_.FirstRow(line);
  const std::int64_t columns = text_.Columns();
  LogCell start = text_.CellAt(line, (firstRow - base) * columns);
  const LogCell end = text_.CellAt(line, (lastRow - base + 1) * columns, start);
  const std::int64_t shown = start.byte;
  const std::string_view bytes = text_.LinePart(line, static_cast<std::size_t>(start.byte),
                                                static_cast<std::size_t>(end.byte));
  for (std::int64_t row = firstRow; row <= lastRow; ++row) {
    const LogCell next = text_.CellAt(line, (row - base + 1) * columns, start);
    const std::string_view part = bytes.substr(static_cast<std::size_t>(start.byte - shown),
                                               static_cast<std::size_t>(next.byte - start.byte));
    const qreal x = TextLeft() + qreal(start.cell - (row - base) * columns) * grid_.CellWidth();
    const int y = kMargin + static_cast<int>(row - topRow_) * grid_.LineHeight();
    PaintOrigin(painter, line, y);
    PaintMark(painter, line, row == base, row == base + text_.RowsOf(line) - 1, y);
    painter.setPen(palette().color(QPalette::Text));
    grid_.DrawRow(painter, part, x, y + grid_.Ascent());
    PaintSelection(painter, line, part, start.byte, x, y);
    start = next;
  }
}

// Highlights the selected part of a row (bytes rowStart.. of the line) and
// draws it again in the highlighted text colour.
void TrafficLog::PaintSelection(QPainter& painter, std::int64_t line, std::string_view row,
                                std::int64_t rowStart, qreal x, qreal y) const {
  const LogPosition from = caret_.SelectionStart();
  const LogPosition to = caret_.SelectionEnd();
  if (line < from.line || line > to.line || from == to) return;
  const std::int64_t rowEnd = rowStart + static_cast<std::int64_t>(row.size());
  const std::int64_t first = std::max(line == from.line ? from.byte : 0, rowStart) - rowStart;
  const std::int64_t last = std::min(line == to.line ? to.byte : rowEnd, rowEnd) - rowStart;
  const bool lineBreak =
      line < to.line && rowEnd == static_cast<std::int64_t>(text_.LineSize(line));
  if (first > last || (first == last && !lineBreak)) return;
  const auto cells = [&](std::int64_t bytes) {
    return logtext::CellsOf(Bytes(row), static_cast<std::size_t>(bytes));
  };
  const qreal left = x + qreal(cells(first)) * grid_.CellWidth();
  const qreal right = x + qreal(cells(last) + (lineBreak ? 1 : 0)) * grid_.CellWidth();
  const QRectF area(left, y, right - left, grid_.LineHeight());
  painter.save();
  painter.setClipRect(area);
  painter.fillRect(area, palette().color(QPalette::Highlight));
  painter.setPen(palette().color(QPalette::HighlightedText));
  grid_.DrawRow(painter, row, x, y + grid_.Ascent());
  painter.restore();
}

namespace {

// A blue that stands out from the text colour on a light or a dark base.
QColor PeerBarColour(const QPalette& palette) {
  const bool dark = palette.color(QPalette::Base).lightness() < 128;
  return dark ? QColor(0x62, 0xA0, 0xEA) : QColor(0x1A, 0x5F, 0xB4);
}

QColor Blend(const QColor& base, const QColor& over, float amount) {
  return QColor::fromRgbF(base.redF() + (over.redF() - base.redF()) * amount,
                          base.greenF() + (over.greenF() - base.greenF()) * amount,
                          base.blueF() + (over.blueF() - base.blueF()) * amount);
}

}  // namespace

// Marks a row of a peer's line: a bar in the left margin and a light tint
// behind the text, so that a peer cannot pass its text off as the program's.
void TrafficLog::PaintOrigin(QPainter& painter, std::int64_t line, int y) const {
  if (!text_.FromPeer(line)) return;
  painter.fillRect(QRect(0, y, viewport()->width(), grid_.LineHeight()), LineBackground(line));
  painter.fillRect(QRect(kBarLeft, y, kBarWidth, grid_.LineHeight()), PeerBarColour(palette()));
}

QColor TrafficLog::LineBackground(std::int64_t line) const {
  const QColor base = palette().color(QPalette::Base);
  return text_.FromPeer(line) ? Blend(base, PeerBarColour(palette()), 0.12f) : base;
}

int TrafficLog::TextLeft() const {
  return kMarkLeft + static_cast<int>(std::ceil(kMarkCells * grid_.CellWidth())) + 1;
}

void TrafficLog::SetSenderPlace(SenderPlace place) {
  senderPlace_ = std::move(place);
  viewport()->update();
}

// The sending client's number now, -1 once it has left, or -2 when the line
// names no client (or no one tells the log where clients are).
int TrafficLog::SenderPlaceOf(LineMark mark) const {
  if (mark.sender == 0 || !senderPlace_) return -2;
  return std::max(senderPlace_(mark.sender), -1);
}

QString TrafficLog::MarkDescription(std::int64_t line) const {
  const LineMark mark = text_.Mark(line);
  QStringList parts;
  const int place = SenderPlaceOf(mark);
  if (place >= 0) parts << QStringLiteral("sent by client %1").arg(place);
  if (place == -1) parts << QStringLiteral("sent by a client that has left");
  if (mark.cut == 1) parts << QStringLiteral("cut with 1 byte not shown");
  if (mark.cut > 1) parts << QStringLiteral("cut with %1 bytes not shown").arg(mark.cut);
  return parts.join(QStringLiteral(" and "));
}

namespace {

// The font, made smaller when the label is wider than `width` in it.
QFont Shrunk(QFont font, const QString& label, qreal width) {
  const qreal wide = QFontMetricsF(font).horizontalAdvance(label);
  if (wide <= width) return font;
  if (font.pixelSize() > 0) {
    font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * width / wide)));
  } else {
    font.setPointSizeF(font.pointSizeF() * width / wide);
  }
  return font;
}

// A torn edge down the middle of a cell: the block went on past here.
void PaintCutGlyph(QPainter& painter, const QRectF& cell, const QColor& colour) {
  // The pen stays inside the row, off the rows above and below.
  const qreal pen = std::max<qreal>(1.0, cell.width() / 6);
  const QRectF inside = cell.adjusted(cell.width() * 0.25, pen, -cell.width() * 0.25, -pen);
  const int teeth = 3;
  QPolygonF edge;
  for (int step = 0; step <= 2 * teeth; ++step) {
    edge << QPointF(step % 2 ? inside.right() : inside.left(),
                    inside.top() + inside.height() * step / (2 * teeth));
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, pen));
  painter.drawPolyline(edge);
  painter.restore();
}

}  // namespace

// Beside the bar: on a line's first row the number that reaches its sender
// now (a cross once it has left), shrunk to fit two cells; on its last row
// the cut glyph when Text mode did not show all of its block.
void TrafficLog::PaintMark(QPainter& painter, std::int64_t line, bool firstRow, bool lastRow,
                           int y) const {
  const LineMark mark = text_.Mark(line);
  if (mark.Empty()) return;
  const qreal cell = grid_.CellWidth();
  const QColor colour = PeerBarColour(palette());
  const int place = firstRow ? SenderPlaceOf(mark) : -2;
  if (place >= -1) {
    const QString label = place >= 0 ? QString::number(place) : QStringLiteral("\u00D7");
    const QRectF box(kMarkLeft, y, 2 * cell, grid_.LineHeight());
    painter.save();
    painter.setFont(Shrunk(font(), label, box.width()));
    painter.setPen(colour);
    painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, label);
    painter.restore();
  }
  if (lastRow && mark.cut > 0) {
    PaintCutGlyph(painter, QRectF(kMarkLeft + 2 * cell, y, cell, grid_.LineHeight()), colour);
  }
}
