#include <QScrollBar>
#include <QTest>

#include "TrafficLog.h"

class LogTest : public QObject {
  Q_OBJECT

 private slots:
  void appendLine_data();
  void appendLine();
  void endScrolledIntoView();
  void clearEmpties();
  void copyable();
};

// Lines appended, and the visual lines of the log that result.
void LogTest::appendLine_data() {
  QTest::addColumn<QStringList>("appended");
  QTest::addColumn<QStringList>("lines");
  QTest::newRow("one line") << QStringList{"a"} << QStringList{"a"};
  QTest::newRow("empty text appends an empty line")
      << QStringList{"a", "", "b"} << QStringList{"a", "", "b"};
  QTest::newRow("empty first line is kept") << QStringList{"", "b"} << QStringList{"", "b"};
  QTest::newRow("CR LF inside a text starts a new line")
      << QStringList{"<R> A\\n\r\nB"} << QStringList{"<R> A\\n", "B"};
  QTest::newRow("text ending in CR LF leaves an empty visual line")
      << QStringList{"<R> \\r\\n\r\n", "x"} << QStringList{"<R> \\r\\n", "", "x"};
  QTest::newRow("Japanese text") << QStringList{"'x' は整数ではありません"}
                                 << QStringList{"'x' は整数ではありません"};
}

void LogTest::appendLine() {
  QFETCH(QStringList, appended);
  QFETCH(QStringList, lines);
  TrafficLog log;
  for (const QString& text : appended) log.AppendLine(text);
  QCOMPARE(log.Text().split(u'\n'), lines);
}

void LogTest::endScrolledIntoView() {
  TrafficLog log;
  log.resize(300, 100);
  log.show();
  QVERIFY(QTest::qWaitForWindowExposed(&log));
  for (int i = 0; i < 200; ++i) log.AppendLine(QStringLiteral("line %1").arg(i));
  log.verticalScrollBar()->setValue(0);
  log.AppendLine(QStringLiteral("last"));
  QCOMPARE(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
  QVERIFY(log.verticalScrollBar()->maximum() > 0);
  QCOMPARE(log.textCursor().position(), log.document()->characterCount() - 1);
}

void LogTest::clearEmpties() {
  TrafficLog log;
  log.AppendLine(QStringLiteral("a"));
  log.ClearLines();
  QCOMPARE(log.Text(), QString());
  log.AppendLine(QStringLiteral("b"));
  QCOMPARE(log.Text(), QStringLiteral("b"));
}

void LogTest::copyable() {
  TrafficLog log;
  log.AppendLine(QStringLiteral("abc"));
  QVERIFY(log.isReadOnly());
  QVERIFY(log.textInteractionFlags() & Qt::TextSelectableByMouse);
  QVERIFY(log.textInteractionFlags() & Qt::TextSelectableByKeyboard);
  QCOMPARE(log.lineWrapMode(), QPlainTextEdit::WidgetWidth);
  QCOMPARE(log.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

QTEST_MAIN(LogTest)
#include "tst_log.moc"
