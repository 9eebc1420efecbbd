// SPDX-License-Identifier: MIT
// The log's font look-ups drop Qt's warnings of fonts that lack a script,
// and no other message, while they run.
#include <QTest>
#include <atomic>
#include <thread>

#include "FontWarmup.h"
#include "MessageFilters.h"
#include "TrafficLog.h"

class WarmupTest : public QObject {
  Q_OBJECT

 private slots:
  void otherWarningsPassDuringLookUps();
};

// Another thread warns all the while a new font is looked up: each of its
// warnings reaches the handling below the look-ups' filter, and no warning
// of a font that lacks a script does.
void WarmupTest::otherWarningsPassDuringLookUps() {
  std::atomic<int> seen{0};
  std::atomic<int> missingScript{0};
  const vx::ScopedMessageFilter count(
      [&](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (text.contains(QLatin1String("OpenType support missing"))) ++missingScript;
        if (type != QtWarningMsg || !text.startsWith(QLatin1String("warmup test "))) return false;
        ++seen;
        return true;
      });
  QFont font;
  font.setFamilies({QStringLiteral("VL Gothic")});
  font.setPixelSize(23);
  QVERIFY(!FontWarmup::IsWarm(font));
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread warner([&] {
    while (!stop) {
      qWarning("warmup test %d", sent.load());
      ++sent;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  TrafficLog log;
  log.setFont(font);
  log.resize(300, 120);
  log.show();
  const bool warm = QTest::qWaitFor([&] { return FontWarmup::IsWarm(font); }, 30000);
  stop = true;
  warner.join();
  QVERIFY(warm);
  QVERIFY(sent > 0);
  QCOMPARE(seen.load(), sent.load());
  QCOMPARE(missingScript.load(), 0);
}

QTEST_MAIN(WarmupTest)
#include "tst_warmup.moc"
