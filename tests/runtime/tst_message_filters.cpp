// SPDX-License-Identifier: MIT
// The one owner of Qt's message handler: filters in front of it, newest
// first, for as long as they live.
#include <QTest>
#include <optional>

#include "MessageFilters.h"

namespace {

// Records the texts that a filter saw into `log`, taking those that start
// with `taken`.
vx::MessageFilter Recorder(QStringList& log, const QString& name, const QString& taken) {
  return [&log, name, taken](QtMsgType, const QMessageLogContext&, const QString& text) {
    log << name + QLatin1Char(':') + text;
    return !taken.isEmpty() && text.startsWith(taken);
  };
}

}  // namespace

class MessageFiltersTest : public QObject {
  Q_OBJECT

 private slots:
  void newestFirstUntilTaken_data();
  void newestFirstUntilTaken();
  void removedFilterSeesNothing();
};

// An older filter "old" and a newer one "new", each taking the messages that
// start with its prefix: who saw the message, in order.
void MessageFiltersTest::newestFirstUntilTaken_data() {
  QTest::addColumn<QString>("oldTakes");
  QTest::addColumn<QString>("newTakes");
  QTest::addColumn<QStringList>("seenBy");
  QTest::newRow("neither takes it") << "x"
                                    << "y" << QStringList{"new:m", "old:m"};
  QTest::newRow("the newer takes it") << "x"
                                      << "m" << QStringList{"new:m"};
  QTest::newRow("the older takes it") << "m"
                                      << "y" << QStringList{"new:m", "old:m"};
}

void MessageFiltersTest::newestFirstUntilTaken() {
  QFETCH(QString, oldTakes);
  QFETCH(QString, newTakes);
  QFETCH(QStringList, seenBy);
  QStringList log;
  const vx::ScopedMessageFilter older(Recorder(log, "old", oldTakes));
  const vx::ScopedMessageFilter newer(Recorder(log, "new", newTakes));
  // What both pass on goes to the test library's handler: expected here.
  if (seenBy.size() == 2 && !oldTakes.startsWith('m')) QTest::ignoreMessage(QtWarningMsg, "m");
  qWarning("m");
  QCOMPARE(log, seenBy);
}

void MessageFiltersTest::removedFilterSeesNothing() {
  QStringList log;
  const vx::ScopedMessageFilter kept(Recorder(log, "kept", "m"));
  std::optional<vx::ScopedMessageFilter> gone;
  gone.emplace(Recorder(log, "gone", QString()));
  gone.reset();
  qWarning("m");
  QCOMPARE(log, QStringList{"kept:m"});
}

QTEST_MAIN(MessageFiltersTest)
#include "tst_message_filters.moc"
