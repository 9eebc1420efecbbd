// SPDX-License-Identifier: MIT
// What a screen reader gets from the traffic log through Qt's accessibility
// interfaces: the text by range and by boundary, its length, the caret and
// selection, and an event for every change.
#include <QAccessible>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <vector>

#include "LogFixture.h"
#include "TrafficLogAccessible.h"
#include "TrafficLogEvents.h"
#include "TrafficLogOffsets.h"
#include "TrafficLogText.h"

namespace {

struct Seen {
  QAccessible::Event type;
  int position;
  QString text;
  int end;
};

std::vector<Seen> events;

void Record(QAccessibleEvent* event) {
  if (event->object() && !event->object()->inherits("TrafficLog")) return;
  Seen seen{event->type(), -1, {}, -1};
  if (event->type() == QAccessible::TextInserted) {
    const auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
    seen.position = inserted->changePosition();
    seen.text = inserted->textInserted();
  } else if (event->type() == QAccessible::TextRemoved) {
    const auto* removed = static_cast<QAccessibleTextRemoveEvent*>(event);
    seen.position = removed->changePosition();
    seen.text = removed->textRemoved();
  } else if (event->type() == QAccessible::TextCaretMoved) {
    seen.position = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
  } else if (event->type() == QAccessible::TextSelectionChanged) {
    const auto* selection = static_cast<QAccessibleTextSelectionEvent*>(event);
    seen.position = selection->selectionStart();
    seen.end = selection->selectionEnd();
  }
  events.push_back(seen);
}

std::vector<Seen> Of(QAccessible::Event type) {
  std::vector<Seen> found;
  for (const Seen& seen : events) {
    if (seen.type == type) found.push_back(seen);
  }
  return found;
}

// "ab cd", "", "あ😀x", "last": offsets 0-4, 5 a break, 6 the empty line's
// break, 7 あ, 8-9 the emoji's surrogates, 10 x, 11 a break, 12-15 "last".
const QStringList kLines = {"ab cd", "", QString::fromUtf8("あ\xF0\x9F\x98\x80x"), "last"};

QAccessibleTextInterface* TextOf(TrafficLog& log) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&log);
  return accessible ? accessible->textInterface() : nullptr;
}

}  // namespace

class LogAccessibleTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void streamToldOnceASecondWithoutFocus_data();
  void streamToldOnceASecondWithoutFocus();
  void describesReadOnlyText();
  void textByAnyRange();
  void textByBoundary_data();
  void textByBoundary();
  void wordsInAMegabyteLine();
  void caretAndSelectionFollowKeys_data();
  void caretAndSelectionFollowKeys();
  void toolsMoveCaretAndSelection();
  void insertEventsOncePerFrame();
  void floodEventCarriesTheStartOnly();
  void pendingInsertGoesBeforeClear();
  void wordsAreWhereTheKeysStop_data();
  void wordsAreWhereTheKeysStop();
  void clearSendsRemoval();
  void indexFollowsRelease_data();
  void indexFollowsRelease();
  void offsetsRoundTrip();
  void releasedLogReadsAsShown();
  void peerLinesCarryTheirColourAsAttribute();
};

void LogAccessibleTest::initTestCase() {
  // The offscreen platform has no accessibility bridge to send events to.
  TrafficLogAccessible::Install();
  logevents::SetListener(&Record);
}

void LogAccessibleTest::init() {
  events.clear();
}

void LogAccessibleTest::describesReadOnlyText() {
  TrafficLog log;
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&log);
  QVERIFY(accessible);
  QCOMPARE(accessible->role(), QAccessible::EditableText);
  QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Traffic log"));
  const QAccessible::State state = accessible->state();
  QVERIFY(state.readOnly);
  QVERIFY(state.multiLine);
  QVERIFY(!state.editable);
  QVERIFY(state.focusable);
  QVERIFY(accessible->textInterface());
  QVERIFY(!accessible->editableTextInterface());
  log.setAccessibleName(QStringLiteral("Given name"));
  QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Given name"));
}

// Every range whose ends are not inside a surrogate pair gives exactly that
// part of the whole text, lines joined by '\n'.
void LogAccessibleTest::textByAnyRange() {
  TrafficLog log;
  for (const QString& line : kLines) log.AppendLine(line);
  log.AppendLine(QStringLiteral("<R> A\\n\r\nB"));
  log.AppendLineUtf8("<R> \xFF\xFE");
  const QString whole = log.Text();
  QAccessibleTextInterface* text = TextOf(log);
  QVERIFY(text);
  QCOMPARE(text->characterCount(), whole.size());
  QCOMPARE(text->text(0, -1), whole);
  const auto n = static_cast<int>(whole.size());
  for (int start = 0; start <= n; ++start) {
    if (start < n && whole[start].isLowSurrogate()) continue;
    for (int end = start; end <= n; ++end) {
      if (end < n && whole[end].isLowSurrogate()) continue;
      QCOMPARE(text->text(start, end), whole.mid(start, end - start));
    }
  }
}

// Text at, before and after an offset for each kind of boundary.
void LogAccessibleTest::textByBoundary_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("offset");
  QTest::addColumn<QString>("at");
  QTest::addColumn<int>("start");
  QTest::addColumn<int>("end");
  QTest::addColumn<QString>("before");
  QTest::addColumn<QString>("after");
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  const int c = QAccessible::CharBoundary;
  const int w = QAccessible::WordBoundary;
  const int l = QAccessible::LineBoundary;
  QTest::newRow("char: first") << c << 0 << "a" << 0 << 1 << ""
                               << "b";
  QTest::newRow("char: a line break") << c << 5 << "\n"
                                      << 5 << 6 << "d"
                                      << "\n";
  QTest::newRow("char: a surrogate pair") << c << 8 << emoji << 8 << 10 << "あ"
                                          << "x";
  QTest::newRow("char: inside a surrogate pair") << c << 9 << emoji << 8 << 10 << "あ"
                                                 << "x";
  QTest::newRow("char: the end") << c << 16 << "" << 16 << 16 << "t"
                                 << "";
  QTest::newRow("word: first, with its blank") << w << 1 << "ab " << 0 << 3 << ""
                                               << "cd";
  QTest::newRow("word: the blank belongs to the word before") << w << 2 << "ab " << 0 << 3 << ""
                                                              << "cd";
  QTest::newRow("word: second") << w << 3 << "cd" << 3 << 5 << "ab "
                                << "\n";
  QTest::newRow("word: a line break") << w << 5 << "\n"
                                      << 5 << 6 << "cd"
                                      << "\n";
  QTest::newRow("word: wide character and emoji") << w << 8 << emoji << 8 << 10 << "あ"
                                                  << "x";
  QTest::newRow("word: last") << w << 13 << "last" << 12 << 16 << "\n"
                              << "";
  QTest::newRow("line: first") << l << 3 << "ab cd\n"
                               << 0 << 6 << ""
                               << "\n";
  QTest::newRow("line: its break") << l << 5 << "ab cd\n"
                                   << 0 << 6 << ""
                                   << "\n";
  QTest::newRow("line: empty") << l << 6 << "\n"
                               << 6 << 7 << "ab cd\n"
                               << "あ" + emoji + "x\n";
  QTest::newRow("line: last") << l << 13 << "last" << 12 << 16 << "あ" + emoji + "x\n"
                              << "";
  QTest::newRow("line: the end") << l << 16 << "last" << 12 << 16 << "あ" + emoji + "x\n"
                                 << "";
  QTest::newRow("paragraph is a line")
      << int(QAccessible::ParagraphBoundary) << 8 << "あ" + emoji + "x\n"
      << 7 << 12 << "\n"
      << "last";
  QTest::newRow("no boundary") << int(QAccessible::NoBoundary) << 3 << kLines.join(u'\n') << 0 << 16
                               << ""
                               << "";
}

void LogAccessibleTest::textByBoundary() {
  QFETCH(int, type);
  QFETCH(int, offset);
  QFETCH(QString, at);
  QFETCH(int, start);
  QFETCH(int, end);
  QFETCH(QString, before);
  QFETCH(QString, after);
  TrafficLog log;
  for (const QString& line : kLines) log.AppendLine(line);
  QAccessibleTextInterface* text = TextOf(log);
  QVERIFY(text);
  QCOMPARE(text->characterCount(), 16);
  const auto boundary = QAccessible::TextBoundaryType(type);
  int from = -1;
  int to = -1;
  QCOMPARE(text->textAtOffset(offset, boundary, &from, &to), at);
  QCOMPARE(from, start);
  QCOMPARE(to, end);
  QCOMPARE(text->textBeforeOffset(offset, boundary, &from, &to), before);
  QCOMPARE(text->text(from, to), before);
  QCOMPARE(text->textAfterOffset(offset, boundary, &from, &to), after);
  QCOMPARE(text->text(from, to), after);
}

void LogAccessibleTest::wordsInAMegabyteLine() {
  TrafficLog log;
  log.AppendLine(QStringLiteral("before"));
  log.AppendLineUtf8(View(QByteArray("word ").repeated(200000) + "tail"));
  QAccessibleTextInterface* text = TextOf(log);
  QVERIFY(text);
  QCOMPARE(text->characterCount(), 7 + 1000000 + 4);
  int from = -1;
  int to = -1;
  QCOMPARE(text->textAtOffset(7 + 500001, QAccessible::WordBoundary, &from, &to), "word ");
  QCOMPARE(from, 7 + 500000);
  QCOMPARE(text->textAtOffset(7 + 999999, QAccessible::WordBoundary, &from, &to), "word ");
  QCOMPARE(from, 7 + 999995);
  QCOMPARE(text->textAfterOffset(7 + 999999, QAccessible::WordBoundary, &from, &to), "tail");
  QCOMPARE(text->textBeforeOffset(7 + 999999, QAccessible::WordBoundary, &from, &to), "word ");
  QCOMPARE(from, 7 + 999990);
  QCOMPARE(text->textAtOffset(7 + 3, QAccessible::CharBoundary, &from, &to), "d");
}

// After keys, the caret and selection the tools read, and the events that
// told them.
void LogAccessibleTest::caretAndSelectionFollowKeys_data() {
  QTest::addColumn<QString>("keys");
  QTest::addColumn<int>("caret");
  QTest::addColumn<int>("start");  // of the selection; equal to end when none
  QTest::addColumn<int>("end");
  QTest::newRow("Ctrl+Home") << "Ctrl+Home" << 0 << 0 << 0;
  QTest::newRow("Right twice") << "Ctrl+Home, Right, Right" << 2 << 2 << 2;
  QTest::newRow("Shift+Down to an empty line")
      << "Ctrl+Home, Right, Right, Shift+Down" << 6 << 2 << 6;
  QTest::newRow("Shift+Left over an emoji")
      << "Ctrl+End, Up, End, Shift+Left, Shift+Left" << 8 << 8 << 11;
  QTest::newRow("Escape after a selection") << "Ctrl+A, Esc" << 16 << 16 << 16;
  QTest::newRow("Ctrl+A") << "Ctrl+Home, Ctrl+A" << 16 << 0 << 16;
}

void LogAccessibleTest::caretAndSelectionFollowKeys() {
  QFETCH(QString, keys);
  QFETCH(int, caret);
  QFETCH(int, start);
  QFETCH(int, end);
  auto log = ShownFocusedLog();
  QVERIFY(log);
  for (const QString& line : kLines) log->AppendLine(line);
  QAccessibleTextInterface* text = TextOf(*log);
  QVERIFY(text);
  events.clear();
  PressKeys(log.get(), keys);
  QCOMPARE(text->cursorPosition(), caret);
  QCOMPARE(text->selectionCount(), start == end ? 0 : 1);
  int from = -1;
  int to = -1;
  text->selection(0, &from, &to);
  QCOMPARE(from, start == end ? 0 : start);
  QCOMPARE(to, start == end ? 0 : end);
  const std::vector<Seen> moves = Of(QAccessible::TextCaretMoved);
  if (caret != 16) QVERIFY(!moves.empty());
  if (!moves.empty()) QCOMPARE(moves.back().position, caret);
  const std::vector<Seen> selections = Of(QAccessible::TextSelectionChanged);
  if (start != end) QVERIFY(!selections.empty());
  if (!selections.empty()) {
    QCOMPARE(selections.back().position, start);
    QCOMPARE(selections.back().end, end);
  }
}

void LogAccessibleTest::toolsMoveCaretAndSelection() {
  auto log = ShownFocusedLog({300, 60});
  QVERIFY(log);
  for (int i = 0; i < 40; ++i) log->AppendLine(QStringLiteral("line %1").arg(i, 2));
  QAccessibleTextInterface* text = TextOf(*log);
  QVERIFY(text);
  text->setSelection(0, 3, 10);
  QCOMPARE(log->SelectedText(), QStringLiteral("e  0\nli"));
  text->removeSelection(0);
  QCOMPARE(text->selectionCount(), 0);
  QCOMPARE(text->cursorPosition(), 10);
  text->setCursorPosition(8 * 20 + 2);
  QCOMPARE(log->Caret(), (LogPosition{20, 2}));
  QVERIFY(log->TopRow() <= 20);
  QVERIFY(log->TopRow() + log->verticalScrollBar()->pageStep() > 20);
  const QRect cell = text->characterRect(8 * 20 + 2);
  QCOMPARE(text->offsetAtPoint(cell.center() - QPoint(cell.width() / 2 - 1, 0)), 8 * 20 + 2);
  text->addSelection(0, 4);
  QCOMPARE(log->SelectedText(), QStringLiteral("line"));
}

// The appends of one frame are told in one event that carries the text they
// added, its line break first, where it was added; together the events make
// up the log.
void LogAccessibleTest::insertEventsOncePerFrame() {
  TrafficLog log;
  const QStringList first = {"first", "ServerOpen: Port=1", "<R> hi\r\nthere"};
  const QStringList second = {"<L> あ", ""};
  for (const QString& line : first) log.AppendLine(line);
  QVERIFY(Of(QAccessible::TextInserted).empty());
  QTRY_COMPARE(Of(QAccessible::TextInserted).size(), std::size_t(1));
  for (const QString& line : second) log.AppendLine(line);
  QTRY_COMPARE(Of(QAccessible::TextInserted).size(), std::size_t(2));
  const std::vector<Seen> inserted = Of(QAccessible::TextInserted);
  QCOMPARE(inserted[0].position, 0);
  QCOMPARE(inserted[0].text, QStringLiteral("first\nServerOpen: Port=1\n<R> hi\nthere"));
  QCOMPARE(inserted[1].position, inserted[0].text.size());
  QCOMPARE(inserted[1].text, QStringLiteral("\n<L> あ\n"));
  QCOMPARE(inserted[0].text + inserted[1].text, log.Text());
  QCOMPARE(TextOf(log)->characterCount(), log.Text().size());
}

void LogAccessibleTest::streamToldOnceASecondWithoutFocus_data() {
  QTest::addColumn<bool>("focused");
  QTest::newRow("the log has the focus: once a frame") << true;
  QTest::newRow("without the focus: once a second at most") << false;
}

// Lines that stream in while the user is elsewhere are told in few events,
// so that a screen reader's queue never holds enough of them to count as a
// flood, which makes it drop the window's announcements.
void LogAccessibleTest::streamToldOnceASecondWithoutFocus() {
  QFETCH(bool, focused);
  QWidget window;
  auto* log = new TrafficLog(&window);
  auto* other = new QLineEdit(&window);
  window.show();
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  (focused ? static_cast<QWidget*>(log) : other)->setFocus();
  QTRY_COMPARE(log->hasFocus(), focused);
  events.clear();
  // Each move of the scroll bar is an event for the tools too.
  QSignalSpy barMoves(log->verticalScrollBar(), &QScrollBar::valueChanged);
  QElapsedTimer elapsed;
  elapsed.start();
  constexpr int kLines = 40;
  for (int n = 0; n < kLines; ++n) {
    log->AppendLine(QStringLiteral("line %1").arg(n));
    QTest::qWait(20);  // longer than a frame: a focused log tells each line
  }
  const auto seconds = static_cast<std::size_t>(elapsed.elapsed() / 1000);
  QTRY_COMPARE(Of(QAccessible::TextInserted).empty(), false);
  const std::size_t told = Of(QAccessible::TextInserted).size();
  const auto moved = static_cast<std::size_t>(barMoves.size());
  if (focused) {
    QVERIFY2(told > seconds + 2, qPrintable(QString::number(told)));
    QVERIFY2(moved > seconds + 2, qPrintable(QString::number(moved)));
  } else {
    QVERIFY2(told <= seconds + 2, qPrintable(QString::number(told)));
    QVERIFY2(moved <= seconds + 2, qPrintable(QString::number(moved)));
  }
}

// A flood's event names where its text went in and carries only its start,
// so that the accessibility bus is not filled with it; the text itself is
// all there to be read.
void LogAccessibleTest::floodEventCarriesTheStartOnly() {
  TrafficLog log;
  log.AppendLine(QStringLiteral("banner"));
  QTRY_COMPARE(Of(QAccessible::TextInserted).size(), std::size_t(1));
  const QString block(3000, QLatin1Char('x'));
  for (int n = 0; n < 100; ++n) log.AppendLine(QStringLiteral("<R> ") + block);
  QTRY_COMPARE(Of(QAccessible::TextInserted).size(), std::size_t(2));
  const Seen flood = Of(QAccessible::TextInserted).back();
  QCOMPARE(flood.position, 6);
  QCOMPARE(flood.text.size(), 4096);
  QCOMPARE(flood.text, log.Text().mid(6, 4096));
  QCOMPARE(TextOf(log)->characterCount(), 6 + 100 * 3005);
}

// An event waiting for the end of its frame goes out before a clear tells
// of the removal, so that the tools see the changes in order.
void LogAccessibleTest::pendingInsertGoesBeforeClear() {
  TrafficLog log;
  log.AppendLine(QStringLiteral("one"));
  log.ClearLines();
  QCOMPARE(events.size(), std::size_t(2));
  QCOMPARE(events[0].type, QAccessible::TextInserted);
  QCOMPARE(events[0].text, QStringLiteral("one"));
  QCOMPARE(events[1].type, QAccessible::TextRemoved);
}

// Every place Ctrl+Right stops ends a word's text and every place Ctrl+Left
// stops starts a word, so that a screen reader reads each word the keys pass
// over, and every word is passed over.
void LogAccessibleTest::wordsAreWhereTheKeysStop_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<QStringList>("words");
  QTest::newRow("received reply") << "<R> 220 ready\\r\\n"
                                  << QStringList{"<",  "R", ">",  "220", "ready",
                                                 "\\", "r", "\\", "n"};
  QTest::newRow("runs of blanks") << "  lead  two\tblanks " << QStringList{"lead", "two", "blanks"};
  QTest::newRow("punctuation and underscore")
      << "Connected: 1.2.3.4:5 -> a_b" << QStringList{"Connected", ":", "1", ".", "2", ".", "3",
                                                      ".",         "4", ":", "5", "-", ">", "a_b"};
  QTest::newRow("wide characters")
      << "<R> あいう えお" << QStringList{"<", "R", ">", "あいう", "えお"};
}

void LogAccessibleTest::wordsAreWhereTheKeysStop() {
  QFETCH(QString, line);
  QFETCH(QStringList, words);
  auto log = ShownFocusedLog({900, 120});
  QVERIFY(log);
  log->AppendLine(line);
  QAccessibleTextInterface* text = TextOf(*log);
  QTest::keyClick(log.get(), Qt::Key_Home, Qt::ControlModifier);
  QStringList heard;
  int from = -1;
  int to = -1;
  for (int caret = 0, moves = 0; caret < line.size() && moves < 50; ++moves) {
    QTest::keyClick(log.get(), Qt::Key_Right, Qt::ControlModifier);
    const int stop = text->cursorPosition();
    // What Orca reads: the text passed over, blanks dropped, which must be
    // the word the log reports at the stop.
    const QString passed = text->text(caret, stop).trimmed();
    if (!passed.isEmpty()) {
      text->textAtOffset(stop - 1, QAccessible::WordBoundary, &from, &to);
      QCOMPARE(text->text(from, stop).trimmed(), passed);
      QVERIFY(to >= stop);
      heard << passed;
    }
    caret = stop;
  }
  QCOMPARE(heard, words);
  QStringList back;
  for (int caret = int(line.size()), moves = 0; caret > 0 && moves < 50; ++moves) {
    QTest::keyClick(log.get(), Qt::Key_Left, Qt::ControlModifier);
    const int stop = text->cursorPosition();
    const QString word = text->textAtOffset(stop, QAccessible::WordBoundary, &from, &to);
    QCOMPARE(from, stop);
    back.prepend(word.trimmed());
    caret = stop;
  }
  back.removeAll(QString());
  QCOMPARE(back, words);
}

void LogAccessibleTest::clearSendsRemoval() {
  TrafficLog log;
  for (const QString& line : kLines) log.AppendLine(line);
  const QString before = log.Text();
  events.clear();
  log.ClearLines();
  log.AppendLine(QStringLiteral("banner"));
  const std::vector<Seen> removed = Of(QAccessible::TextRemoved);
  QCOMPARE(removed.size(), std::size_t(1));
  QCOMPARE(removed[0].position, 0);
  QCOMPARE(removed[0].text, before);
  QCOMPARE(Of(QAccessible::TextInserted).back().position, 0);
  QCOMPARE(TextOf(log)->characterCount(), 6);
  QCOMPARE(TextOf(log)->text(0, 6), QStringLiteral("banner"));
}

// Dropping lines from the front and rewriting the new first line gives the
// index a fresh build would give.
void LogAccessibleTest::indexFollowsRelease_data() {
  QTest::addColumn<int>("released");
  QTest::newRow("one line") << 1;
  QTest::newRow("several lines") << 5;
  QTest::newRow("all but the last") << 11;
  QTest::newRow("more than indexed: rebuilt") << 12;
}

void LogAccessibleTest::indexFollowsRelease() {
  QFETCH(int, released);
  QStringList lines;
  for (int i = 0; i < 12; ++i) lines << QStringLiteral("line %1 ").arg(i).repeated(i % 4) + "あ😀";
  TrafficLogText before;
  for (const QString& line : lines) before.Append(View(line.toUtf8()));
  TrafficLogOffsets index;
  index.Extend(before);
  // What the log holds after the release, with a line appended since.
  TrafficLogText after;
  after.Append("Released: 1234 bytes");
  for (qsizetype i = released + 1; i < lines.size(); ++i) after.Append(View(lines[i].toUtf8()));
  after.Append("appended");
  index.Release(after, released);
  index.Extend(after);
  TrafficLogOffsets fresh;
  fresh.Extend(after);
  QCOMPARE(index.Lines(), after.LineCount());
  QCOMPARE(index.Length(), fresh.Length());
  for (std::int64_t line = 0; line < after.LineCount(); ++line) {
    QCOMPARE(index.LineStart(line), fresh.LineStart(line));
    QCOMPARE(index.LineEnd(line), fresh.LineEnd(line));
    QCOMPARE(index.LineOf(fresh.LineStart(line)), line);
  }
}

// Every offset maps to a place and back, rounded down inside a surrogate
// pair; places past a line's end map to its break.
void LogAccessibleTest::offsetsRoundTrip() {
  TrafficLog log;
  for (const QString& line : kLines) log.AppendLine(line);
  const TrafficLogOffsets& index = log.Offsets();
  const QString whole = log.Text();
  for (int offset = 0; offset <= whole.size(); ++offset) {
    const LogPosition at = index.PositionOf(log.Content(), offset);
    const bool inPair = offset < whole.size() && whole[offset].isLowSurrogate();
    QCOMPARE(index.OffsetOf(log.Content(), at), inPair ? offset - 1 : offset);
  }
  QCOMPARE(index.PositionOf(log.Content(), 1000), (LogPosition{3, 4}));
  QCOMPARE(index.OffsetOf(log.Content(), {0, 99}), 5);
}

// A log past its budget releases its oldest lines: what a screen reader reads
// is still exactly the text shown, from the Released: line to the newest line,
// and it is told that the start of the text was replaced.
void LogAccessibleTest::releasedLogReadsAsShown() {
  TrafficLog log;
  log.SetBudget(std::size_t{1} << 20);
  QAccessibleTextInterface* text = TextOf(log);
  QVERIFY(text);
  constexpr int kLines = 80'000;  // some 5.6 MiB of text
  for (int n = 0; n < kLines; ++n) {
    log.AppendLine(QStringLiteral("line %1 ").arg(n) + QString(60, QChar(u'a' + n % 26)));
    if (n % 10'000 == 0) QCOMPARE(text->characterCount(), log.Text().size());
  }
  const QString shown = log.Text();
  QVERIFY(shown.startsWith(QStringLiteral("Released: ")));
  QVERIFY(shown.endsWith(QStringLiteral("line %1 ").arg(kLines - 1) +
                         QString(60, QChar(u'a' + (kLines - 1) % 26))));
  QCOMPARE(text->characterCount(), shown.size());
  QCOMPARE(text->text(0, text->characterCount()), shown);
  const int last = static_cast<int>(shown.lastIndexOf(u'\n')) + 1;
  QCOMPARE(text->text(last, last + 10), QStringLiteral("line %1").arg(kLines - 1));
  const std::vector<Seen> removed = Of(QAccessible::TextRemoved);
  QVERIFY(!removed.empty());
  QCOMPARE(removed.back().position, 0);
}

// Each line is one run of attributes that carries the colour behind it, as
// painted: a line a peer forged reads as the peer's, tinted, the program's
// own lines on the plain ground. Qt passes "background-color" on to screen
// readers, which speak it.
void LogAccessibleTest::peerLinesCarryTheirColourAsAttribute() {
  TrafficLog log;
  log.AppendLine(QStringLiteral("Connected: 1.2.3.4:5 -> 6.7.8.9:10"));
  log.AppendLine(QStringLiteral("<R> ok\r\nDisconnected: 1.2.3.4:80"), LineOrigin::Peer);
  log.AppendLine(QStringLiteral("Disconnected: 6.7.8.9:10"));
  QAccessibleTextInterface* text = TextOf(log);
  QVERIFY(text);
  const QStringList lines = log.Text().split(u'\n');
  QCOMPARE(lines.size(), 4);
  const auto attribute = [](const QColor& colour) {
    return QStringLiteral("background-color:rgb(%1,%2,%3);")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue());
  };
  const QString program = attribute(log.palette().color(QPalette::Base));
  const QString peer = attribute(log.LineBackground(1));
  QVERIFY(peer != program);
  const QStringList expected{program, peer, peer, program};
  int offset = 0;
  for (int line = 0; line < lines.size(); ++line) {
    int start = -1;
    int end = -1;
    QCOMPARE(text->attributes(offset + 1, &start, &end), expected[line]);
    QCOMPARE(start, offset);
    offset += static_cast<int>(lines[line].size()) + 1;
    QCOMPARE(end, std::min(offset, text->characterCount()));
  }
}

QTEST_MAIN(LogAccessibleTest)
#include "tst_log_accessible.moc"
