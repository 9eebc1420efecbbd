// SPDX-License-Identifier: MIT
// A request to end the process (SIGTERM, Ctrl+C's SIGINT, a closed terminal's
// SIGHUP) reaches the event loop as a call of the quit function, unless the
// process was started with that signal ignored, as nohup starts it.
#include <QObject>
#include <QTest>
#include <csignal>

#include "Termination.h"

namespace {

bool Ignored(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void SetDisposition(int signal, sighandler_t handler) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

class TerminationTest : public QObject {
  Q_OBJECT

 private slots:
  void signalEndsTheProgramOnItsLoop_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("ignoredAtStart");
    QTest::addColumn<bool>("ends");
    QTest::newRow("SIGTERM") << int{SIGTERM} << false << true;
    QTest::newRow("SIGINT, Ctrl+C in the terminal") << int{SIGINT} << false << true;
    QTest::newRow("SIGHUP, the terminal closed") << int{SIGHUP} << false << true;
    QTest::newRow("SIGHUP under nohup") << int{SIGHUP} << true << false;
    QTest::newRow("SIGINT in a script's background job") << int{SIGINT} << true << false;
  }

  void signalEndsTheProgramOnItsLoop() {
    QFETCH(int, signal);
    QFETCH(bool, ignoredAtStart);
    QFETCH(bool, ends);
    SetDisposition(signal, ignoredAtStart ? SIG_IGN : SIG_DFL);
    QObject context;
    int quits = 0;
    vx::OnTerminationRequest(&context, [&quits] { ++quits; });
    // An ignored signal leaves the process running: with the default action
    // this test would end here.
    QCOMPARE(::raise(signal), 0);
    if (ends) {
      QTRY_COMPARE(quits, 1);
    } else {
      QVERIFY(Ignored(signal));
      QCoreApplication::processEvents();
      QCOMPARE(quits, 0);
    }
  }
};

QTEST_GUILESS_MAIN(TerminationTest)
#include "tst_termination.moc"
