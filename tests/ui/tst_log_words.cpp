// SPDX-License-Identifier: MIT
// Where the log's words begin and end, exactly: Ctrl+Left and Ctrl+Right
// stop at the same places with a tab as with a space, a screen reader hears
// the word at each stop with its blanks, and a double click takes a run of
// blanks whole. A tab is a blank, never a word of its own.
#include <QAccessible>
#include <QTest>

#include "LogFixture.h"
#include "TrafficLogAccessible.h"
#include "TrafficLogWords.h"

namespace {

QAccessibleTextInterface* TextOf(TrafficLog& log) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&log);
  return accessible ? accessible->textInterface() : nullptr;
}

// Presses `key` with Ctrl until the caret stops moving; returns each place
// it stopped.
QList<int> StopsOf(TrafficLog& log, Qt::Key key) {
  QAccessibleTextInterface* text = TextOf(log);
  QList<int> stops;
  for (int moves = 0; moves < 50; ++moves) {
    const int before = text->cursorPosition();
    QTest::keyClick(&log, key, Qt::ControlModifier);
    if (text->cursorPosition() == before) break;
    stops << text->cursorPosition();
  }
  return stops;
}

// The units a double click takes, from the start of the line to its end.
QStringList UnitsOf(const QByteArray& line) {
  QStringList units;
  for (std::int64_t at = 0; at < line.size();) {
    const auto [start, end] = logwords::UnitAt(View(line), at);
    if (start != at || end <= at) return units << QStringLiteral("<no unit at %1>").arg(at);
    units << QString::fromUtf8(line.mid(start, end - start));
    at = end;
  }
  return units;
}

}  // namespace

class LogWordsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { TrafficLogAccessible::Install(); }
  void tabIsABlank_data();
  void tabIsABlank();
};

void LogWordsTest::tabIsABlank_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<QList<int>>("rightStops");
  QTest::addColumn<QList<int>>("leftStops");
  QTest::addColumn<QStringList>("spoken");  // at each left stop, in order
  QTest::addColumn<QStringList>("units");
  QTest::newRow("tab between words")
      << "two\tblanks" << QList<int>{3, 10} << QList<int>{4, 0} << QStringList{"blanks", "two\t"}
      << QStringList{"two", "\t", "blanks"};
  QTest::newRow("tab inside a run of spaces")
      << "a \t b" << QList<int>{1, 5} << QList<int>{4, 0} << QStringList{"b", "a \t "}
      << QStringList{"a", " \t ", "b"};
  QTest::newRow("tab opening the line") << "\tx" << QList<int>{2} << QList<int>{1, 0}
                                        << QStringList{"x", "\t"} << QStringList{"\t", "x"};
  QTest::newRow("tabs after punctuation")
      << "x:\t\ty" << QList<int>{1, 2, 5} << QList<int>{4, 1, 0} << QStringList{"y", ":\t\t", "x"}
      << QStringList{"x", ":", "\t\t", "y"};
  QTest::newRow("tab ending the line") << "end\t" << QList<int>{3, 4} << QList<int>{0}
                                       << QStringList{"end\t"} << QStringList{"end", "\t"};
  QTest::newRow("spaces and a tab between words, as a reply shows them")
      << "  lead  two\tblanks " << QList<int>{6, 11, 18, 19} << QList<int>{12, 8, 2, 0}
      << QStringList{"blanks ", "two\t", "lead  ", "  "}
      << QStringList{"  ", "lead", "  ", "two", "\t", "blanks", " "};
}

void LogWordsTest::tabIsABlank() {
  QFETCH(QString, line);
  QFETCH(QList<int>, rightStops);
  QFETCH(QList<int>, leftStops);
  QFETCH(QStringList, spoken);
  QFETCH(QStringList, units);
  auto log = ShownFocusedLog({900, 120});
  QVERIFY(log);
  log->AppendLine(line);
  QTest::keyClick(log.get(), Qt::Key_Home, Qt::ControlModifier);
  QCOMPARE(StopsOf(*log, Qt::Key_Right), rightStops);
  QCOMPARE(StopsOf(*log, Qt::Key_Left), leftStops);
  QAccessibleTextInterface* text = TextOf(*log);
  QStringList heard;
  for (int stop : leftStops) {
    int from = -1;
    int to = -1;
    heard << text->textAtOffset(stop, QAccessible::WordBoundary, &from, &to);
    QCOMPARE(from, stop);
  }
  QCOMPARE(heard, spoken);
  QCOMPARE(UnitsOf(line.toUtf8()), units);
}

QTEST_MAIN(LogWordsTest)
#include "tst_log_words.moc"
