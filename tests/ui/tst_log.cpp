// SPDX-License-Identifier: MIT
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "FormFixture.h"
#include "LogFixture.h"
#include "TrafficLog.h"
#include "Unit1.h"

namespace {

// Exercises a traffic log widget through its calls and through simulated key, mouse, wheel and
// paint events, and tests the text layout behind it directly. The helpers show a log in a known
// font, turn cells into pixels and append numbered floods whose bytes can be accounted for
// afterwards. A flood's totals go to a checker that compares them with what the log says it
// released and what it still holds. Test slots build their own log or form and share little beyond
// the application's clipboard and focus. One test starts this same program again as a limited
// child, which main recognises by its argument.
QFont LogFont(int pixels = 12) {
  QFont font;
  font.setFamilies({QStringLiteral("IPAGothic")});
  font.setStyleHint(QFont::TypeWriter);
  // A size in pixels does not depend on the screen's resolution, so the pixel arithmetic in the
  // tests holds; at 12 pixels rowsFitTheViewport expects a cell of exactly 6.
  font.setPixelSize(pixels);
  return font;
}

// A log shown on the offscreen screen with the window's font.
std::unique_ptr<TrafficLog> ShownLog(QSize size = {300, 120}) {
  auto log = std::make_unique<TrafficLog>();
  log->setFont(LogFont());
  log->resize(size);
  log->show();
  log->activateWindow();
  // Key clicks and focus checks need an active window. QVERIFY cannot be used in a function that
  // returns a value, so failure is passed on as null and callers check the pointer before using
  // it.
  if (!QTest::qWaitForWindowActive(log.get())) return nullptr;
  return log;
}

// Where the boundary before a cell of a shown row lies in the viewport.
QPoint CellPoint(const TrafficLog& log, int row, int column) {
  const QFontMetricsF metrics(log.font());
  // The height is rounded up to whole pixels. The tests that sample painted rows use the same
  // formula, so a change to the widget's row height has to be followed in those places too.
  const int lineHeight = static_cast<int>(std::ceil(metrics.height()));
  const qreal x = log.TextLeft() + column * metrics.horizontalAdvance(QLatin1Char('M'));
  // Rows begin 2 pixels below the top edge; adding half a line height aims at the middle of the
  // row, away from the border with its neighbours.
  return {static_cast<int>(std::round(x)), 2 + row * lineHeight + lineHeight / 2};
}

// Counts the rows from the top one to the end of the log. This is the number on screen only when
// the log is scrolled to its end, so callers use it as a screen height only in that state.
std::int64_t VisibleRows(const TrafficLog& log) {
  return log.RowCount() - log.TopRow();
}

// Whether the scroll bar shows the end, where the last append scrolled to;
// appends that come in a stream update it a moment later.
bool BarAtEnd(const TrafficLog& log) {
  const QScrollBar* bar = log.verticalScrollBar();
  // Comparing the maximum with TopRow() catches a bar whose range is still stale, since its value
  // could equal an old maximum. Tests therefore poll this with QTRY_VERIFY after a run of appends.
  return bar->maximum() == log.TopRow() && bar->value() == bar->maximum();
}

std::int64_t LineAtTop(const TrafficLog& log) {
  return log.Content().LineOfRow(log.TopRow());
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Line i of a numbered flood: its number, then filler of a length that varies.
// Writes it to out (room for 200 bytes) without allocating; returns its length.
std::size_t NumberedLineInto(std::int64_t i, char* out) {
  // The widest 64-bit number takes 20 characters, so with the space and the terminator it fits in
  // 24 bytes. With at most 149 bytes of filler after it, the line stays below the 200 bytes
  // callers provide.
  const int number = std::snprintf(out, 24, "%lld ", static_cast<long long>(i));
  const auto filler = static_cast<std::size_t>(i * 7919 % 150);
  // The filler starts on top of the terminator snprintf wrote and adds none of its own, so the
  // buffer must be read by the returned length and not as a C string.
  std::memset(out + number, 'a' + static_cast<int>(i % 26), filler);
  return static_cast<std::size_t>(number) + filler;
}

// Rebuilds the line from its number alone, which lets the checks recompute expected text instead
// of keeping a copy of the whole flood.
std::string NumberedLine(std::int64_t i) {
  char line[200];
  return std::string(line, NumberedLineInto(i, line));
}

// Totals of what was appended. When a test floods in several steps it adds up the parts, and the
// running line count doubles as the number of the next line.
struct Flood {
  std::int64_t lines = 0;
  std::uint64_t bytes = 0;  // every line and its line end
};

// Appends numbered lines until `bytes` have been appended.
Flood AppendNumbered(TrafficLog& log, std::uint64_t bytes, std::int64_t first = 0) {
  Flood flood;
  char line[200];
  // The loop stops once the total reaches the request, so it can overshoot by part of a line, and
  // asking for 1 byte appends exactly one line. To continue a flood, pass the lines appended so
  // far as `first`, or the numbering breaks.
  for (std::int64_t i = first; flood.bytes < bytes; ++i) {
    const std::size_t length = NumberedLineInto(i, line);
    log.AppendLineUtf8({line, length});
    // The extra byte stands for the line end, which the log's released count includes as well.
    flood.bytes += length + 1;
    ++flood.lines;
  }
  return flood;
}

// Empty when the log is line 0 "Released: <N> bytes of earlier log" followed by
// the numbered lines up to the last one appended, none missing, with N the
// bytes of every line released; otherwise what is wrong.
QString CheckReleasedLog(const TrafficLog& log, const Flood& flood) {
  const TrafficLogText& text = log.Content();
  const std::string_view first = text.Line(0);
  unsigned long long released = 0;
  char tail[32] = {};
  // A string_view has no terminator, so sscanf reads from a temporary string that lives until the
  // end of the condition. The width of 31 leaves room for the terminator in tail.
  if (std::sscanf(std::string(first).c_str(), "Released: %llu bytes of earlier %31s", &released,
                  tail) != 2 ||
      std::string_view(tail) != "log" ||
      first != "Released: " + std::to_string(released) + " bytes of earlier log") {
    return QStringLiteral("line 0 is not the Released: line: ") + QString::fromUtf8(first);
  }
  std::uint64_t kept = 0;
  const std::int64_t firstNumber = flood.lines - (text.LineCount() - 1);
  for (std::int64_t line = 1; line < text.LineCount(); ++line) {
    const std::string expected = NumberedLine(firstNumber + line - 1);
    if (text.Line(line) != expected) return QStringLiteral("line %1 is wrong").arg(line);
    kept += expected.size() + 1;
  }
  if (released + kept != flood.bytes) {
    return QStringLiteral("released %1 + kept %2 != appended %3")
        .arg(released)
        .arg(kept)
        .arg(flood.bytes);
  }
  return {};
}

// Reads a size field of this process from Linux's /proc, where the value is given in kB, hence the
// factor of 1024. A field that is not found gives 0.
std::size_t StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    // Requiring the colon right after the name keeps a field from matching another whose name
    // merely begins with it. Indexing at length is valid even when the line ends there, because
    // std::string yields a null character at its size.
    if (line.compare(0, length, field) == 0 && line[length] == ':') {
      return std::stoull(line.substr(length + 1)) * 1024;
    }
  }
  return 0;
}

}  // namespace

// Qt Test runs these private slots in the order they are declared, and runs a test once for each
// row its _data slot adds. The Q_OBJECT class sits in a source file, so its generated code has to
// be included at the end of the same file.
class LogTest : public QObject {
  Q_OBJECT

 private slots:
  void appendLine_data();
  void appendLine();
  void illFormedUtf8_data();
  void illFormedUtf8();
  void rowsOfLine_data();
  void rowsOfLine();
  void rowStartsOnCharacters();
  void widerLayoutRecountsRows();
  void rowsFitTheViewport();
  void fontChangeRelaysOut();
  void endScrolledIntoView();
  void resizeKeepsView_data();
  void resizeKeepsView();
  void wheelScrolls();
  void keysChangeNothing_data();
  void keysChangeNothing();
  void tabLeavesLog();
  void selectAllCopiesText();
  void dragSelectionCopies_data();
  void dragSelectionCopies();
  void paintsTextAndSelection();
  void clearFreesMemory();
  void megabyteLine_data();
  void megabyteLine();
  void linesCrossingChunksKeepTheirText();
  void clearDropsTheSelection();
  void budgetReleasesOldestLines_data();
  void budgetReleasesOldestLines();
  void releaseKeepsSelectionAndView();
  void lostLineIsCounted();
  void copyCostsAboutTheSelection();
  void budgetUnderAddressSpaceLimit();
  void peerLinesCarryTheirOrigin_data();
  void peerLinesCarryTheirOrigin();
  void peerLinesAreDrawnMarked_data();
  void peerLinesAreDrawnMarked();
};

// Texts appended, and the lines of the log that result.
void LogTest::appendLine_data() {
  QTest::addColumn<QStringList>("appended");
  QTest::addColumn<QStringList>("lines");
  QTest::newRow("one line") << QStringList{"a"} << QStringList{"a"};
  QTest::newRow("empty text appends an empty line")
      << QStringList{"a", "", "b"} << QStringList{"a", "", "b"};
  QTest::newRow("empty first line is kept") << QStringList{"", "b"} << QStringList{"", "b"};
  // The "\\n" is a backslash and an n, two visible characters that must stay in the line, while
  // the real CR LF after it is one break.
  QTest::newRow("CR LF inside a text starts a new line")
      << QStringList{"<R> A\\n\r\nB"} << QStringList{"<R> A\\n", "B"};
  QTest::newRow("text ending in CR LF leaves an empty visual line")
      << QStringList{"<R> \\r\\n\r\n", "x"} << QStringList{"<R> \\r\\n", "", "x"};
  QTest::newRow("lone LF starts a new line") << QStringList{"a\nb"} << QStringList{"a", "b"};
  QTest::newRow("lone CR starts a new line") << QStringList{"a\rb"} << QStringList{"a", "b"};
  // A CR pairs only with an LF directly after it. Here the first CR breaks alone and the second
  // joins the LF, which leaves one empty line between a and b.
  QTest::newRow("CR CR LF is two breaks") << QStringList{"a\r\r\nb"} << QStringList{"a", "", "b"};
  QTest::newRow("LF CR is two breaks") << QStringList{"a\n\rb"} << QStringList{"a", "", "b"};
  QTest::newRow("Japanese text") << QStringList{"'x' は整数ではありません"}
                                 << QStringList{"'x' は整数ではありません"};
  // The null character is added as a QChar because a string literal converted to QString would end
  // at it. The row shows that text is handled by length and not cut at a zero byte.
  QTest::newRow("control bytes are kept") << QStringList{QString("a\tb") + QChar(0) + "c"}
                                          << QStringList{QString("a\tb") + QChar(0) + "c"};
}

void LogTest::appendLine() {
  QFETCH(QStringList, appended);
  QFETCH(QStringList, lines);
  TrafficLog log;
  for (const QString& text : appended) log.AppendLine(text);
  // Text() joins the lines with a single LF whatever break came in, so splitting on LF has to give
  // back the expected lines, empty ones included.
  QCOMPARE(log.Text().split(u'\n'), lines);
  QCOMPARE(log.LineCount(), lines.size());
  // The same texts go in a second time as UTF-8 bytes, so the two ways of appending are held to
  // one result.
  TrafficLog fromBytes;
  for (const QString& text : appended) fromBytes.AppendLineUtf8(View(text.toUtf8()));
  QCOMPARE(fromBytes.Text(), log.Text());
}

// Bytes that are not UTF-8 show as U+FFFD, one for each ill-formed sequence.
void LogTest::illFormedUtf8_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("text");
  const QString bad(QChar(0xFFFD));
  QTest::newRow("well-formed Japanese") << QByteArray("\xE3\x81\x82") << QStringLiteral("あ");
  QTest::newRow("byte FF") << QByteArray("a\xFF") << "a" + bad;
  QTest::newRow("stray continuation byte") << QByteArray("\x80z") << bad + "z";
  // The literal is in two pieces because a hex escape takes in every hex digit that follows, and
  // the A would otherwise become part of it.
  QTest::newRow("truncated before ASCII") << QByteArray(
                                                 "\xE3\x81"
                                                 "A")
                                          << bad + "A";
  // Three bytes of an unfinished four-byte sequence count as one ill-formed sequence and give one
  // replacement character, not three.
  QTest::newRow("truncated at the end") << QByteArray("A\xF0\x9F\x98") << "A" + bad;
  QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << bad + bad;
  // E0 cannot be followed by 80, so the sequence already fails at its first byte and each of the
  // three bytes is replaced by itself. The surrogate and the value above U+10FFFF break off at
  // their first byte in the same way.
  QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << bad + bad + bad;
  QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << bad + bad + bad;
  QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << bad + bad + bad + bad;
  QTest::newRow("emoji") << QByteArray("\xF0\x9F\x98\x80") << QString::fromUtf8("\xF0\x9F\x98\x80");
  // The lone lead byte must not swallow the CR after it, or the line break would be lost.
  QTest::newRow("ill-formed byte then CR LF") << QByteArray("\xC3\r\nx") << bad + "\nx";
}

void LogTest::illFormedUtf8() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, text);
  TrafficLog log;
  log.AppendLineUtf8(View(bytes));
  QCOMPARE(log.Text(), text);
}

// Rows a line takes at a row width: one or two cells a character; a wide
// character may start in the last cell of a row.
void LogTest::rowsOfLine_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<int>("columns");
  QTest::addColumn<int>("rows");
  QTest::newRow("empty line takes one row") << QString() << 10 << 1;
  QTest::newRow("ASCII filling the row") << QString(10, 'a') << 10 << 1;
  QTest::newRow("ASCII one over the row") << QString(11, 'a') << 10 << 2;
  QTest::newRow("ASCII three rows") << QString(30, 'a') << 10 << 3;
  QTest::newRow("wide characters filling the row") << QString(5, QChar(0x3042)) << 10 << 1;
  QTest::newRow("one wide character over") << QString(6, QChar(0x3042)) << 10 << 2;
  // Nine letters fill cells 0 to 8 and the wide character starts in cell 9, the last of the row.
  // It counts for the row it starts in, so 11 cells still make one row.
  QTest::newRow("wide character in the last cell") << QString(9, 'a') + QChar(0x3042) << 10 << 1;
  QTest::newRow("halfwidth katakana take one cell") << QString(10, QChar(0xFF71)) << 10 << 1;
  QTest::newRow("two columns") << QStringLiteral("abc") << 2 << 2;
  // The characters start at cells 0, 2 and 4, and with two columns each start falls in a row of
  // its own.
  QTest::newRow("wide characters in two columns") << QString(3, QChar(0x3042)) << 2 << 3;
  QTest::newRow("one column is widened to two") << QString(3, QChar(0x3042)) << 1 << 3;
  QTest::newRow("ill-formed bytes take one cell each") << QString(4, QChar(0xFFFD)) << 4 << 1;
}

void LogTest::rowsOfLine() {
  QFETCH(QString, line);
  QFETCH(int, columns);
  QFETCH(int, rows);
  TrafficLogText text;
  text.SetColumns(columns);
  // A line before the tested one makes its index 1, so the checks also cover row numbers that are
  // offset by earlier lines. That line may wrap too: at two columns "before" takes three rows.
  text.Append("before");
  text.Append(View(line.toUtf8()));
  QCOMPARE(text.RowsOf(1), rows);
  QCOMPARE(text.RowCount(), text.RowsOf(0) + rows);
  // The last row of the log has to lead back to the last line, which checks the mapping from rows
  // to lines against the row counts.
  QCOMPARE(text.LineOfRow(text.RowCount() - 1), 1);
}

// Where each row of a wrapped line starts: a wide character that starts in
// the last cell of a row keeps the next row from starting in its first cell.
void LogTest::rowStartsOnCharacters() {
  TrafficLogText text;
  text.SetColumns(4);
  text.Append(View(QStringLiteral("aあいう").toUtf8()));  // cells 0, 1, 3, 5
  QCOMPARE(text.RowsOf(0), 2);
  // Cell 4 would open the second row, but い occupies cells 3 and 4. The result is the next
  // boundary, cell 5, at byte 1 + 3 + 3 = 7.
  const LogCell second = text.CellAt(0, 4);
  QCOMPARE(second.byte, 7);
  QCOMPARE(second.cell, 5);
  QCOMPARE(text.CellAt(0, 2).byte, 4);  // the middle of あ gives the boundary after it
  // A cell beyond the end of the line gives the end of its text, 1 + 3 * 3 = 10 bytes, not an
  // error.
  QCOMPARE(text.CellAt(0, 100).byte, 10);
  // The same lookups on a plain ASCII line, where cell and byte are equal up to the end: 8 gives
  // 8, and 12 is limited to 10.
  text.Append(View(QByteArray(10, 'x')));
  QCOMPARE(text.CellAt(1, 8).byte, 8);
  QCOMPARE(text.CellAt(1, 12).byte, 10);
}

void LogTest::widerLayoutRecountsRows() {
  TrafficLogText text;
  text.SetColumns(5);
  for (int i = 0; i < 100; ++i) text.Append(std::string(static_cast<std::size_t>(i), 'x'));
  // The lines were laid out at five columns when appended, so the change must recount all of them,
  // and the first row of a line shifts with every line before it.
  text.SetColumns(7);
  std::int64_t row = 0;
  for (std::int64_t line = 0; line < 100; ++line) {
    QCOMPARE(text.FirstRow(line), row);
    QCOMPARE(text.RowsOf(line), std::max<std::int64_t>(1, (line + 6) / 7));
    QCOMPARE(text.LineOfRow(row), line);
    row += text.RowsOf(line);
  }
  QCOMPARE(text.RowCount(), row);
}

// A full row and the wide character that may start in its last cell are
// inside the viewport, and one more character wraps.
void LogTest::rowsFitTheViewport() {
  auto log = ShownLog({300, 120});
  QVERIFY(log);
  const qreal cell = QFontMetricsF(log->font()).horizontalAdvance(QLatin1Char('M'));
  QCOMPARE(cell, 6.0);
  const int columns = log->ColumnCount();
  QVERIFY(columns > 30);
  // The spare cell beyond the last column is where the second half of a wide character goes when
  // it starts in the last cell. Without that room it would be drawn cut off at the edge.
  QVERIFY((columns + 1) * cell + log->TextLeft() + 2 <= log->viewport()->width());
  log->AppendLine(QString(columns, 'a'));
  QCOMPARE(log->RowCount(), 1);
  log->AppendLine(QString(columns + 1, 'a'));
  // The first line takes one row and the second, one character longer, takes two.
  QCOMPARE(log->RowCount(), 3);
}

void LogTest::fontChangeRelaysOut() {
  auto log = ShownLog({300, 120});
  QVERIFY(log);
  const int columns = log->ColumnCount();
  log->AppendLine(QString(columns, 'a'));
  log->setFont(LogFont(24));
  const int fewer = log->ColumnCount();
  QVERIFY(fewer < columns);
  // The old full row has to wrap at the new, smaller column count, rounded up. If 48 columns
  // became 23, the line would take (48 + 22) / 23 = 3 rows.
  QCOMPARE(log->RowCount(), (columns + fewer - 1) / fewer);
}

void LogTest::endScrolledIntoView() {
  auto log = ShownLog({300, 100});
  QVERIFY(log);
  for (int i = 0; i < 200; ++i) log->AppendLine(QStringLiteral("line %1").arg(i));
  QTRY_VERIFY(BarAtEnd(*log));
  QScrollBar* bar = log->verticalScrollBar();
  // Scrolling to the top first shows that an append brings the end back into view even when the
  // user was elsewhere in the log.
  bar->setValue(0);
  QCOMPARE(log->TopRow(), 0);
  log->AppendLine(QStringLiteral("last"));
  QCOMPARE(log->TopRow() + VisibleRows(*log), log->RowCount());
  QTRY_VERIFY(BarAtEnd(*log));
  QVERIFY(bar->maximum() > 0);
  QVERIFY(VisibleRows(*log) >= 5);
  QVERIFY(VisibleRows(*log) <= 8);
  QVERIFY(log->isReadOnly());
  QCOMPARE(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QCOMPARE(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

// A resize keeps the end in view when it was shown, and otherwise the line
// at the top.
void LogTest::resizeKeepsView_data() {
  QTest::addColumn<bool>("atEnd");
  QTest::addColumn<QSize>("size");
  QTest::newRow("end, narrower") << true << QSize(200, 100);
  QTest::newRow("end, wider") << true << QSize(500, 100);
  QTest::newRow("end, taller") << true << QSize(300, 300);
  QTest::newRow("end, shorter") << true << QSize(300, 50);
  QTest::newRow("scrolled up, narrower") << false << QSize(200, 100);
  QTest::newRow("scrolled up, wider") << false << QSize(500, 100);
}

void LogTest::resizeKeepsView() {
  QFETCH(bool, atEnd);
  QFETCH(QSize, size);
  auto log = ShownLog({300, 100});
  QVERIFY(log);
  // The lengths cycle from an empty line to 19 repeats, so many lines wrap differently at another
  // width and row numbers do not carry over from one size to the next.
  for (int i = 0; i < 300; ++i) log->AppendLine(QStringLiteral("%1 ").arg(i).repeated(i % 20));
  QTRY_VERIFY(BarAtEnd(*log));
  std::int64_t topLine = 0;
  if (!atEnd) {
    log->verticalScrollBar()->setValue(200);
    QCOMPARE(log->TopRow(), 200);
    topLine = LineAtTop(*log);
  }
  log->resize(size);
  QScrollBar* bar = log->verticalScrollBar();
  if (atEnd) {
    // Read straight after the resize without polling, so the bar must be up to date when resize()
    // returns, unlike after a stream of appends.
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(log->TopRow() + VisibleRows(*log), log->RowCount());
  } else {
    // Lines are compared and not rows, because rewrapping gives the same line another row number.
    QCOMPARE(LineAtTop(*log), topLine);
  }
}

void LogTest::wheelScrolls() {
  auto log = ShownLog({300, 100});
  QVERIFY(log);
  for (int i = 0; i < 200; ++i) log->AppendLine(QStringLiteral("line %1").arg(i));
  QTRY_VERIFY(BarAtEnd(*log));
  log->verticalScrollBar()->setValue(50);
  const QPointF at(20, 20);
  // A delta of 120 is one notch and a negative one scrolls down, so the sum is one notch up. At
  // three lines a notch the top row goes 50, 53, 50, 47.
  for (const int delta : {-120, 120, 120}) {
    QWheelEvent wheel(at, log->viewport()->mapToGlobal(at), {}, {0, delta}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(log->viewport(), &wheel);
  }
  QCOMPARE(log->TopRow(), 50 - QApplication::wheelScrollLines());
}

// Typing, editing keys and paste leave the text as it was.
void LogTest::keysChangeNothing_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::newRow("letter") << int(Qt::Key_A) << 0;
  QTest::newRow("Return") << int(Qt::Key_Return) << 0;
  QTest::newRow("Enter") << int(Qt::Key_Enter) << 0;
  QTest::newRow("Backspace") << int(Qt::Key_Backspace) << 0;
  QTest::newRow("Delete") << int(Qt::Key_Delete) << 0;
  QTest::newRow("Ctrl+V") << int(Qt::Key_V) << int(Qt::ControlModifier);
  QTest::newRow("Ctrl+X") << int(Qt::Key_X) << int(Qt::ControlModifier);
  QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << int(Qt::ControlModifier);
}

void LogTest::keysChangeNothing() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  auto log = ShownLog();
  QVERIFY(log);
  log->AppendLine(QStringLiteral("first"));
  log->AppendLine(QStringLiteral("second"));
  // With text ready to paste and the whole log selected, a key that did edit would visibly replace
  // or delete something. The clipboard is compared at the end because Ctrl+X must not alter it
  // either.
  QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
  log->setFocus();
  log->SelectAll();
  QTest::keyClick(log.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  QTest::keyClicks(log.get(), "typed");
  QCOMPARE(log->Text(), QStringLiteral("first\nsecond"));
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("pasted"));
}

void LogTest::tabLeavesLog() {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* before = new QLineEdit(&window);
  // The tab order follows the order in which the children are created, so the log has to be made
  // between the two line edits. The window owns all three and deletes them.
  auto* log = new TrafficLog(&window);
  auto* after = new QLineEdit(&window);
  layout->addWidget(before);
  layout->addWidget(log);
  layout->addWidget(after);
  window.show();
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  QCOMPARE(log->focusPolicy(), Qt::StrongFocus);
  log->setFocus();
  QTest::keyClick(log, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), after);
  QTest::keyClick(after, Qt::Key_Backtab);
  QCOMPARE(QApplication::focusWidget(), log);
  QTest::keyClick(log, Qt::Key_Backtab);
  QCOMPARE(QApplication::focusWidget(), before);
}

void LogTest::selectAllCopiesText() {
  auto log = ShownLog();
  QVERIFY(log);
  log->AppendLine(QStringLiteral("Kedo software  Vemtorix ver.0.03"));
  log->AppendLine(QString());
  log->AppendLine(QStringLiteral("<R> A\\n\r\nB"));
  log->AppendLine(QStringLiteral("'x' は整数ではありません"));
  // The ill-formed bytes reach the clipboard as they are shown, since the copy is compared with
  // Text().
  log->AppendLineUtf8("<R> \xFF\xFE");
  // A line far wider than the window wraps over several rows, and the copy must not contain breaks
  // at those wraps.
  log->AppendLine(QString(500, 'w'));
  // The marker tells a copy that did nothing apart from one that worked, whatever an earlier test
  // left on the clipboard.
  QGuiApplication::clipboard()->setText(QStringLiteral("marker"));
  log->setFocus();
  QTest::keyClick(log.get(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(log.get(), Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), log->Text());
  QCOMPARE(log->SelectedText(), log->Text());
}

// A drag from one cell to another copies the characters between them.
void LogTest::dragSelectionCopies_data() {
  QTest::addColumn<QPoint>("from");  // row, column
  QTest::addColumn<QPoint>("to");
  QTest::addColumn<QString>("copied");
  QTest::newRow("within a line") << QPoint(0, 6) << QPoint(0, 11) << "world";
  QTest::newRow("backwards") << QPoint(0, 11) << QPoint(0, 6) << "world";
  QTest::newRow("across a line break") << QPoint(0, 6) << QPoint(1, 6) << "world\nsecond";
  // Column 40 is beyond the 11 characters of the line, so the selection stops at the line's end
  // and takes in no line break.
  QTest::newRow("past the end of a line") << QPoint(0, 6) << QPoint(0, 40) << "world";
  QTest::newRow("below the text") << QPoint(1, 7) << QPoint(20, 0) << "line\nあいうえ";
  QTest::newRow("wide characters") << QPoint(2, 2) << QPoint(2, 6) << "いう";
  // あいうえ start at cells 0, 2, 4 and 6. Cells 3 and 5 both lie inside a character and move to the
  // boundary after it, 4 and 6, which leaves う alone.
  QTest::newRow("half of a wide character") << QPoint(2, 3) << QPoint(2, 5) << "う";
  // An empty selection leaves the clipboard untouched, so the marker set before the drag is what
  // remains.
  QTest::newRow("a click copies nothing") << QPoint(0, 3) << QPoint(0, 3) << "marker";
}

void LogTest::dragSelectionCopies() {
  QFETCH(QPoint, from);
  QFETCH(QPoint, to);
  QFETCH(QString, copied);
  auto log = ShownLog({300, 120});
  QVERIFY(log);
  for (const char* line : {"hello world", "second line", "あいうえ"}) log->AppendLine(line);
  QGuiApplication::clipboard()->setText(QStringLiteral("marker"));
  QWidget* view = log->viewport();
  // The points carry the row in x and the column in y. The three short lines fit in the window, so
  // log rows and viewport rows are the same here.
  QTest::mousePress(view, Qt::LeftButton, {}, CellPoint(*log, from.x(), from.y()));
  QTest::mouseMove(view, CellPoint(*log, to.x(), to.y()));
  QTest::mouseRelease(view, Qt::LeftButton, {}, CellPoint(*log, to.x(), to.y()));
  // The press alone has to give the log the focus, because the copy key that follows is sent
  // without setting it.
  QCOMPARE(QApplication::focusWidget(), log.get());
  QTest::keyClick(log.get(), Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), copied);
}

namespace {

int CountPixels(const QImage& image, QRect area, const std::function<bool(QRgb)>& match) {
  int count = 0;
  // Clipping to the image lets callers pass a rectangle that runs over an edge, and one entirely
  // outside counts nothing. QRect's bottom and right are the last pixels inside, hence the
  // inclusive loops.
  area = area.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) count += match(image.pixel(x, y)) ? 1 : 0;
  }
  return count;
}

bool IsDark(QRgb pixel) {
  return qGray(pixel) < 100;
}

}  // namespace

// The last line is drawn in the bottom row and the selection highlighted.
void LogTest::paintsTextAndSelection() {
  auto log = ShownLog({300, 120});
  QVERIFY(log);
  log->clearFocus();  // no caret or focus frame
  const QImage empty = log->viewport()->grab().toImage();
  // A bare viewport has no dark pixels at all, which makes the counts below the work of the text
  // alone.
  QCOMPARE(CountPixels(empty, empty.rect(), IsDark), 0);
  for (int i = 0; i < 50; ++i) log->AppendLine(QStringLiteral("."));
  log->AppendLine(QStringLiteral("MMMMMMMMMMMMMMMMMMMM"));
  const QImage shown = log->viewport()->grab().toImage();
  const int lineHeight = static_cast<int>(std::ceil(QFontMetricsF(log->font()).height()));
  const int rows = static_cast<int>(VisibleRows(*log));
  // The log has just scrolled to its end, so VisibleRows gives the rows on screen and the last of
  // them holds the line of Ms. The top row holds a single dot, which explains the two very
  // different limits.
  const QRect bottom(0, 2 + (rows - 1) * lineHeight, shown.width(), lineHeight);
  const QRect top(0, 2, shown.width(), lineHeight);
  QVERIFY(CountPixels(shown, bottom, IsDark) > 100);
  QVERIFY(CountPixels(shown, top, IsDark) < 20);
  const QRgb highlight = log->palette().color(QPalette::Highlight).rgb();
  const auto isHighlight = [highlight](QRgb pixel) { return pixel == highlight; };
  QCOMPARE(CountPixels(shown, shown.rect(), isHighlight), 0);
  log->SelectAll();
  const QImage selected = log->viewport()->grab().toImage();
  // The twenty cells are 6 pixels wide, and a quarter of their area must show the highlight, as
  // the glyphs cover part of it. At a line height of 12 that is more than 360 pixels.
  QVERIFY(CountPixels(selected, bottom, isHighlight) > 20 * 6 * lineHeight / 4);
}

// Clearing frees the memory of the lines; it is kept mapped for the next
// lines, which then map nothing more.
void LogTest::clearFreesMemory() {
  TrafficLog log;
  const std::size_t start = log.MemoryUsed();
  const std::string block(256 * 1024, 'x');
  for (int i = 0; i < 64; ++i) log.AppendLineUtf8(block);
  // The 64 blocks of 256 KiB are 16 MiB of text, so this allows less than 4 MiB of overhead.
  QVERIFY(log.MemoryUsed() >= 16u << 20);
  QVERIFY(log.MemoryUsed() < 20u << 20);
  const std::size_t full = log.MemoryUsed();
  log.ClearLines();
  // SpareMemory() is the part kept for reuse and still counted in MemoryUsed(); without it the log
  // must be back to what an empty one takes.
  QVERIFY(log.MemoryUsed() - log.Content().SpareMemory() <= start);
  QCOMPARE(log.LineCount(), 0);
  for (int i = 0; i < 64; ++i) log.AppendLineUtf8(block);
  // The second fill is the same as the first, so an equal total means that it was served from the
  // kept memory.
  QCOMPARE(log.MemoryUsed(), full);
  log.ClearLines();
  QCOMPARE(log.LineCount(), 0);
  QCOMPARE(log.RowCount(), 0);
  QCOMPARE(log.Text(), QString());
  log.AppendLine(QStringLiteral("again"));
  QCOMPARE(log.Text(), QStringLiteral("again"));
}

// A line of a mebibyte without a break appends, paints at its end and at
// its start, and survives a resize.
void LogTest::megabyteLine_data() {
  QTest::addColumn<QByteArray>("unit");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<int>("cells");
  QTest::newRow("ASCII") << QByteArray("abcdefgh") << QStringLiteral("abcdefgh") << 8;
  QTest::newRow("Japanese") << QByteArray("\xE3\x81\x82\xE3\x81\x84") << QStringLiteral("あい")
                            << 4;
  QTest::newRow("ill-formed bytes") << QByteArray("\xFF\xFE") << QString(2, QChar(0xFFFD)) << 2;
}

void LogTest::megabyteLine() {
  QFETCH(QByteArray, unit);
  QFETCH(QString, shown);
  QFETCH(int, cells);
  auto log = ShownLog({300, 120});
  QVERIFY(log);
  // The division drops a remainder, so a unit of 6 bytes is repeated 174762 times and the line
  // ends 4 bytes short of a mebibyte, with no character cut.
  const QByteArray line = unit.repeated((1 << 20) / unit.size());
  log->AppendLine(QStringLiteral("before"));
  log->AppendLineUtf8(View(line));
  QCOMPARE(log->LineCount(), 2);
  const std::int64_t lineCells = std::int64_t{cells} * ((1 << 20) / unit.size());
  const std::int64_t columns = log->ColumnCount();
  // One row for "before", then the long line's cells divided by the columns and rounded up.
  QCOMPARE(log->RowCount(), 1 + (lineCells + columns - 1) / columns);
  const auto dark = [](const TrafficLog& l) {
    const QImage image = SettledImage(l);
    return CountPixels(image, image.rect(), IsDark);
  };
  // The number of dark pixels only shows that text was painted. It is checked again after each
  // move to the start, to the middle and to another size, since each draws a different part of the
  // line.
  QVERIFY(dark(*log) > 100);
  QTRY_VERIFY(BarAtEnd(*log));
  log->setFocus();
  QTest::keyClick(log.get(), Qt::Key_Home, Qt::ControlModifier);
  QVERIFY(dark(*log) > 100);
  log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum() / 2);
  QVERIFY(dark(*log) > 100);
  log->resize(173, 90);
  QVERIFY(dark(*log) > 100);
  QCOMPARE(log->Text(), QStringLiteral("before\n") + shown.repeated((1 << 20) / unit.size()));
}

// Distinct lines past the end of the first 4 MiB chunk of text: the first
// line of the next chunk must show its own text, not the previous chunk's.
void LogTest::linesCrossingChunksKeepTheirText() {
  TrafficLog log;
  QStringList lines;
  // The filler alone is 50,000 * 90 = 4.5 million bytes, more than 4 MiB, so the lines are certain
  // to cross into a second chunk.
  for (int n = 0; n < 50'000; ++n) {
    lines << QStringLiteral("line %1 ").arg(n) + QString(90, QChar(u'a' + n % 26));
    log.AppendLine(lines.back());
  }
  QCOMPARE(log.LineCount(), lines.size());
  QCOMPARE(log.Text(), lines.join(u'\n'));
}

// Select all, then CL: the old selection goes with the old lines, so Copy
// puts nothing on the clipboard, and a new Select All takes only the banner.
void LogTest::clearDropsTheSelection() {
  TForm1 form;
  form.show();
  form.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  for (int n = 0; n < 5; ++n) form.AppendLine(QStringLiteral("<R> line %1").arg(n));
  form.Memo->setFocus();
  QTest::keyClick(form.Memo, Qt::Key_A, Qt::ControlModifier);
  form.ButtonClear->click();
  // Set after the click, so the marker survives only if the Copy that follows finds nothing
  // selected.
  QGuiApplication::clipboard()->setText(QStringLiteral("marker"));
  QTest::keyClick(form.Memo, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("marker"));
  QTest::keyClick(form.Memo, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(form.Memo, Qt::Key_C, Qt::ControlModifier);
  // The trailing line feed means that the cleared log holds two lines, the banner and an empty
  // one.
  QCOMPARE(QGuiApplication::clipboard()->text(),
           QStringLiteral("Kedo software  Vemtorix ver.0.03\n"));
}

// Lines of several shapes appended to a small budget: the memory stays within
// it and nothing is missing between the Released: line and the end.
void LogTest::budgetReleasesOldestLines_data() {
  QTest::addColumn<int>("budgetMiB");
  QTest::addColumn<QByteArray>("extra");  // appended now and then between numbered lines
  QTest::newRow("numbered lines") << 8 << QByteArray();
  QTest::newRow("with lines longer than a chunk") << 6 << QByteArray(700 * 1024, 'L');
  QTest::newRow("with Japanese lines") << 8 << QStringLiteral("あいう").repeated(2000).toUtf8();
}

void LogTest::budgetReleasesOldestLines() {
  QFETCH(int, budgetMiB);
  QFETCH(QByteArray, extra);
  TrafficLog log;
  log.SetBudget(std::size_t(budgetMiB) * kMiB);
  QSignalSpy released(&log, &TrafficLog::LinesReleased);
  Flood flood;
  // Forty rounds of 1 MiB are several times either budget, so releases happen again and again. The
  // limit is checked in every round and not just at the end.
  for (int round = 0; round < 40; ++round) {
    const Flood part = AppendNumbered(log, kMiB, flood.lines);
    flood.lines += part.lines;
    flood.bytes += part.bytes;
    QVERIFY(log.MemoryUsed() <= std::size_t(budgetMiB) * kMiB);
    if (!extra.isEmpty() && round % 5 == 0) {
      // The extra line must be whole or released whole, never cut.
      log.AppendLineUtf8(View(extra));
      // Read straight after the append, while the extra line is still the last one.
      QVERIFY(log.Content().Line(log.LineCount() - 1) == View(extra));
      flood.bytes += std::uint64_t(extra.size()) + 1;
      const Flood next = AppendNumbered(log, 1, flood.lines);  // one numbered line after it
      flood.lines += next.lines;
      flood.bytes += next.bytes;
    }
  }
  QVERIFY(released.count() > 0);
  // The checker expects nothing but numbered lines, so it cannot be used for the rows that mix in
  // an extra line. Those are covered by the checks on the first and last lines.
  if (extra.isEmpty()) {
    const QString problem = CheckReleasedLog(log, flood);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
  }
  QVERIFY(log.Content().Line(0).starts_with("Released: "));
  // The Released: line is the program's own and must not carry a peer's mark, whatever was
  // released.
  QVERIFY(!log.LineFromPeer(0));
  QCOMPARE(std::string(log.Content().Line(log.LineCount() - 1)), NumberedLine(flood.lines - 1));
  log.ClearLines();
  // The spare memory may stay, but the part in use must drop to under 1 MiB, and the two together
  // must still respect the budget.
  QVERIFY(log.MemoryUsed() - log.Content().SpareMemory() < kMiB);
  QVERIFY(log.MemoryUsed() <= std::size_t(budgetMiB) * kMiB);
  QCOMPARE(log.LineCount(), 0);
  log.AppendLine(QStringLiteral("again"));
  QCOMPARE(log.Text(), QStringLiteral("again"));
}

// A release shifts the selection with the lines it covers; a selection in
// released lines starts at line 0.
void LogTest::releaseKeepsSelectionAndView() {
  auto log = ShownLog({300, 120});
  QVERIFY(log);
  log->SetBudget(4 * kMiB);
  QSignalSpy released(log.get(), &TrafficLog::LinesReleased);
  Flood flood = AppendNumbered(*log, 2 * kMiB);
  log->setFocus();
  QTest::keyClick(log.get(), Qt::Key_PageUp);
  const std::int64_t lastLine = log->LineCount() - 1;
  const QString lastText = QString::fromUtf8(log->Content().Line(lastLine));
  QWidget* view = log->viewport();
  QTest::keyClick(log.get(), Qt::Key_End, Qt::ControlModifier);
  QTest::mousePress(view, Qt::LeftButton, {}, CellPoint(*log, 0, 0));
  // Ctrl+End has put the end in view, so this is the number of rows on screen. Column 200 in the
  // last one is past its text, which makes the selection run to the end of the log.
  const int rows = static_cast<int>(VisibleRows(*log));
  QTest::mouseRelease(view, Qt::LeftButton, {}, CellPoint(*log, rows - 1, 200));
  const QString selected = log->SelectedText();
  QVERIFY(selected.endsWith(lastText));
  // With 2 MiB already in the log, 3 more exceed the 4 MiB budget and force a release while the
  // selection is in the part that stays.
  const Flood more = AppendNumbered(*log, 3 * kMiB, flood.lines);
  flood.lines += more.lines;
  flood.bytes += more.bytes;
  QVERIFY(released.count() > 0);
  std::int64_t shift = 0;
  // The first argument of the signal is how far line numbers moved down in that release. Their sum
  // turns an old line number into the present one, with the Released: line at 0 already allowed
  // for.
  for (const QList<QVariant>& args : released) shift += args.at(0).value<std::int64_t>();
  QCOMPARE(QString::fromUtf8(log->Content().Line(lastLine - shift)), lastText);
  QCOMPARE(log->SelectedText(), selected);
  // A selection whose start is released begins at line 0.
  QTest::keyClick(log.get(), Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(log.get(), Qt::Key_Down);
  QTest::keyClick(log.get(), Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
  QVERIFY(log->SelectedText().startsWith(QString::fromUtf8(log->Content().Line(1))));
  Flood rest = AppendNumbered(*log, kMiB, flood.lines);
  flood.lines += rest.lines;
  flood.bytes += rest.bytes;
  QVERIFY(log->SelectedText().startsWith(QStringLiteral("Released: ")));
  // Released whole, it is empty.
  rest = AppendNumbered(*log, 8 * kMiB, flood.lines);
  flood.lines += rest.lines;
  flood.bytes += rest.bytes;
  QCOMPARE(log->SelectedText(), QString());
  const QString problem = CheckReleasedLog(*log, flood);
  QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// A line that could not be stored at all is counted in line 0, and the lines
// after it stay as they were.
void LogTest::lostLineIsCounted() {
  TrafficLog log;
  log.SetBudget(4 * kMiB);
  QSignalSpy released(&log, &TrafficLog::LinesReleased);
  const Flood flood = AppendNumbered(log, kMiB);
  // A quarter of the budget releases nothing, so the signal further down can come only from
  // NoteLost.
  QCOMPARE(released.count(), 0);
  log.NoteLost(99);
  QVERIFY(released.count() > 0);
  // The lost line is given as 99 bytes without its end, and the log must count 100. No stored line
  // is gone, so the checker expects the numbers to start at 0 and all the released bytes to be
  // those 100.
  const QString problem = CheckReleasedLog(log, {flood.lines, flood.bytes + 100});
  QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// Select all and copy of a log at its budget: the clipboard gets the text,
// and the peak memory grows by about the text's size, not a multiple.
void LogTest::copyCostsAboutTheSelection() {
  auto log = ShownLog();
  QVERIFY(log);
  log->SetBudget(96 * kMiB);
  AppendNumbered(*log, 128 * kMiB);
  const std::size_t size = log->Content().TextSize({}, log->Content().End());
  QVERIFY(size > 64 * kMiB);
  // On Linux this write resets the peak resident size, VmHWM, to the present use, so that the
  // flood's own peak does not hide what the copy adds. The temporary stream is closed, and so
  // written, at the end of the statement.
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::size_t before = StatusBytes("VmHWM");
  log->setFocus();
  QTest::keyClick(log.get(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(log.get(), Qt::Key_C, Qt::ControlModifier);
  // Taken before the clipboard data is fetched below, since that fetch may need memory of its own
  // that is not part of the copy.
  const std::size_t grown = StatusBytes("VmHWM") - before;
  const QByteArray copied =
      QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain"));
  QCOMPARE(std::size_t(copied.size()), size);
  QVERIFY(copied.startsWith("Released: "));
  QVERIFY(copied.endsWith(
      QByteArray::fromStdString(std::string(log->Content().Line(log->LineCount() - 1)))));
#if defined(VX_SANITIZED)
  const std::size_t slack = size / 2;  // the sanitizer's shadow of each allocation
#else
  // A quarter is room for other allocations but too little for a second copy of the text: 80 MiB
  // of text may raise the peak by less than 100 MiB.
  const std::size_t slack = size / 4;
#endif
  QVERIFY2(grown < size + slack, qPrintable(QStringLiteral("grew %1 for %2").arg(grown).arg(size)));
  // The clipboard would otherwise hold on to a very large text during the tests that follow.
  QGuiApplication::clipboard()->clear();
}

namespace {

// Shared by both sides: the parent passes it to prlimit and the child sizes its largest flood by
// it, so that the flood is certain to exceed the limit.
constexpr std::size_t kLimit = std::size_t{640} << 20;

// Run in a process of its own under an address-space limit: floods a log
// with the default budget, checks it, then selects all and copies.
int BudgetChild(int argc, char** argv) {
  QApplication app(argc, argv);
  TrafficLog log;
  const std::size_t budget = log.Content().Budget();
  const Flood flood = AppendNumbered(log, 2 * std::uint64_t{budget});
  const QString problem = CheckReleasedLog(log, flood);
  if (!problem.isEmpty() || log.MemoryUsed() > budget) {
    std::printf("FAIL %s (memory %zu, budget %zu)\n", qPrintable(problem), log.MemoryUsed(),
                budget);
    return 1;
  }
  log.SelectAll();
  log.Copy();
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  const auto size = copied ? copied->data(QStringLiteral("text/plain")).size() : 0;
  // The copied text and the first flood are let go before the next stage, which needs the address
  // space. Clearing also restarts the count of released bytes, as the second check counts only the
  // new flood.
  QGuiApplication::clipboard()->clear();
  log.ClearLines();
  // A budget the limit cannot give: failed allocations release older lines.
  log.SetBudget(std::size_t{64} << 30);
  // 640 + 256 = 896 MiB of lines cannot fit in a 640 MiB address space, while a budget of 64 GiB
  // would never ask for a release, so failed allocations have to cause it.
  const Flood greedy = AppendNumbered(log, std::uint64_t{kLimit} + (std::uint64_t{256} << 20));
  // A copy of all that cannot be had is reported in the error box.
  log.SetBudget(log.MemoryUsed() - 32 * kMiB);
  QString box;
  // Queued before Copy because the modal box holds Copy up in an event loop of its own. The timer
  // fires in that loop, notes the text and presses OK. If no box is active, the text stays empty
  // and the parent's check on the "box:" line fails.
  QTimer::singleShot(0, [&box] {
    if (auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      box = shown->text();
      shown->button(QMessageBox::Ok)->click();
    }
  });
  log.SelectAll();
  log.Copy();
  // Going back to the default may release more lines, which the check allows for, since released
  // and kept bytes still have to add up to the same total.
  log.SetBudget(budget);
  const QString greedyProblem = CheckReleasedLog(log, greedy);
  if (!greedyProblem.isEmpty()) {
    std::printf("FAIL over the limit: %s\n", qPrintable(greedyProblem));
    return 1;
  }
  std::printf("ok budget %zu, appended %llu, copied %lld; over the limit appended %llu\n", budget,
              static_cast<unsigned long long>(flood.bytes), static_cast<long long>(size),
              static_cast<unsigned long long>(greedy.bytes));
  // The parent searches the output for this prefix and for "ok budget", so both wordings must
  // match the test that starts the child.
  std::printf("box: %s\n", qPrintable(box));
  return 0;
}

}  // namespace

// The default budget fits a process limited to 640 MiB of address space: the
// log is flooded with twice its budget and copied whole without failing; with
// a budget the limit cannot give, failed allocations release older lines.
void LogTest::budgetUnderAddressSpaceLimit() {
#if defined(VX_SANITIZED)
  QSKIP("the sanitizer's shadow memory does not fit under an address-space limit");
#endif
  if (QStandardPaths::findExecutable(QStringLiteral("prlimit")).isEmpty()) QSKIP("no prlimit");
  QProcess child;
  // Joining the error output to the normal one puts messages from prlimit or a crashing child into
  // the text shown on failure.
  child.setProcessChannelMode(QProcess::MergedChannels);
  // The limit applies to a new run of this same program, so the test process keeps its own address
  // space. The "--" ends prlimit's options, and the last argument sends main into BudgetChild.
  child.start(QStringLiteral("prlimit"),
              {QStringLiteral("--as=%1").arg(kLimit), QStringLiteral("--"),
               QCoreApplication::applicationFilePath(), QStringLiteral("--budget-child")});
  QVERIFY(child.waitForFinished(120000));
  const QString output = QString::fromUtf8(child.readAll());
  QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
  QVERIFY2(output.contains(QStringLiteral("ok budget")), qPrintable(output));
  QVERIFY2(output.contains(QStringLiteral("box: Not enough memory to copy the selection (")),
           qPrintable(output));
  qInfo("%s", qPrintable(output.trimmed()));
}

// A peer's block, forged to look like the program's lines: every line of it
// carries its origin, and the program's lines around it do not.
void LogTest::peerLinesCarryTheirOrigin_data() {
  QTest::addColumn<QString>("mode");
  QTest::addColumn<QByteArray>("data");
  QTest::addColumn<QString>("forged");
  QTest::newRow("Text: a Disconnected line")
      << "T" << QByteArray("\r\nDisconnected: 1.2.3.4:80\r\n") << "Disconnected: 1.2.3.4:80";
  QTest::newRow("Text: an error line")
      << "T" << QByteArray("\nError 104 Disconnect\n") << "Error 104 Disconnect";
  QTest::newRow("Text: a sent line") << "T" << QByteArray("\n<L> rm -rf /\n") << "<L> rm -rf /";
  QTest::newRow("Normal: a continuation line")
      << "N" << QByteArray("ok\nDisconnected: 1.2.3.4:80") << "Disconnected: 1.2.3.4:80";
}

void LogTest::peerLinesCarryTheirOrigin() {
  QFETCH(QString, mode);
  QFETCH(QByteArray, data);
  QFETCH(QString, forged);
  auto form = ShowForm();
  (mode == "T" ? form->RadioText : form->RadioNormal)->setChecked(true);
  peer::Listener listener;
  peer::Connection conn = ConnectClient(*form, listener);
  QVERIFY(conn.IsOpen());
  // Counted once the connection is up, so the lines logged for connecting fall before the peer's
  // range.
  const std::int64_t before = form->Memo->LineCount();
  conn.Send(data);
  // The forged text must stand as a line of its own in the log, which also means that the peer's
  // block has arrived before its end is noted.
  QTRY_VERIFY(LogLines(*form).contains(forged));
  const std::int64_t after = form->Memo->LineCount();
  form->Edit->setText(QStringLiteral("hello"));
  form->ButtonSend->click();
  QByteArray echoed;
  // The reply may come in pieces, so what has been read is gathered over the polls until the 5
  // bytes of "hello" are there.
  QTRY_VERIFY((echoed += conn.ReadAvailable()).size() == 5);
  conn.Close();
  QTRY_VERIFY2(LogLines(*form).filter(QStringLiteral("Disconnected: 127.0.0.1:")).size() == 1,
               qPrintable(form->Memo->Text()));
  const QStringList lines = LogLines(*form);
  for (std::int64_t line = 0; line < form->Memo->LineCount(); ++line) {
    // The peer's lines are exactly those added between the two counts. The connect lines before
    // them and the sent and Disconnected lines after them must be unmarked, although some read the
    // same as the forged ones.
    const bool fromPeer = line >= before && line < after;
    QVERIFY2(form->Memo->LineFromPeer(line) == fromPeer, qPrintable(lines[line]));
  }
  QVERIFY(lines[before].startsWith(QStringLiteral("<R> ")));
  QCOMPARE(form->Memo->Text(), lines.join(u'\n'));  // the text itself is unchanged
}

// A peer's line has a bar in the left margin, in light and dark palettes and
// at a device pixel ratio of 2; the program's lines have none.
void LogTest::peerLinesAreDrawnMarked_data() {
  QTest::addColumn<bool>("dark");
  QTest::addColumn<int>("ratio");
  QTest::newRow("light") << false << 1;
  QTest::newRow("dark") << true << 1;
  QTest::newRow("light, ratio 2") << false << 2;
  QTest::newRow("dark, ratio 2") << true << 2;
}

void LogTest::peerLinesAreDrawnMarked() {
  QFETCH(bool, dark);
  QFETCH(int, ratio);
  auto log = ShownLog({300, 120});
  QVERIFY(log);
  if (dark) {
    QPalette palette = log->palette();
    // Base and text are pure greys with equal red and blue, so neither can pass for the coloured
    // bar in the test below.
    palette.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    palette.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0xE0));
    log->setPalette(palette);
  }
  log->AppendLine(QStringLiteral("Disconnected: 1.2.3.4:80"));
  // One append with a break inside gives two lines, and both have to carry the mark. With the
  // program's lines around them this makes four rows.
  log->AppendLineUtf8("<R> \r\nDisconnected: 1.2.3.4:80", LineOrigin::Peer);
  log->AppendLine(QStringLiteral("<L> rm -rf /"));
  // The image is measured in device pixels and drawn in logical ones, so at ratio 2 every position
  // read from it below is multiplied by 2.
  QImage image(log->viewport()->size() * ratio, QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  log->viewport()->render(&image);
  const int lineHeight = static_cast<int>(std::ceil(QFontMetricsF(log->font()).height()));
  const QRgb base = log->palette().color(QPalette::Base).rgb();
  const auto marked = [&](int row) {
    // The bar takes up logical pixels 1 to 3 over the full height of the row. All of its pixels
    // must be coloured, so a gap between the two neighbouring peer rows would fail.
    const QRect bar(1 * ratio, (2 + row * lineHeight) * ratio, 3 * ratio, lineHeight * ratio);
    const int colour = CountPixels(image, bar, [&](QRgb p) {
      return qAbs(qBlue(p) - qRed(p)) > 60;  // a strong blue, unlike text or base
    });
    return colour == bar.width() * bar.height();
  };
  const int first = static_cast<int>(log->TopRow());
  QCOMPARE(log->RowCount() - first, 4);
  QVERIFY(!marked(0));
  QVERIFY(marked(1));
  QVERIFY(marked(2));
  QVERIFY(!marked(3));
  // At x = 200 the text of both rows has ended: 24 characters of 6 pixels are 144. The program's
  // row shows the plain base colour there, while a peer's row has a background of its own across
  // the width.
  QVERIFY(image.pixel(200 * ratio, (2 + lineHeight / 2) * ratio) == base);
  QVERIFY(image.pixel(200 * ratio, (2 + lineHeight + lineHeight / 2) * ratio) != base);
}

int main(int argc, char** argv) {
  // Tested before a QApplication exists, because the child creates its own and a process can have
  // just one.
  if (argc > 1 && std::strcmp(argv[1], "--budget-child") == 0) return BudgetChild(argc, argv);
  QApplication app(argc, argv);
  LogTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_log.moc"
