// SPDX-License-Identifier: MIT
// A connect call that fails at once. On loopback connect() never fails at
// once, but in a network namespace of its own, whose loopback interface is
// down, connecting to 127.0.0.1 fails with ENETUNREACH straight away.
#include <sched.h>

#include <QCoreApplication>
#include <QTest>
#include <cerrno>

#include "NetTestSupport.h"

class IsolatedNetwork : public QObject {
  Q_OBJECT

 public:
  explicit IsolatedNetwork(bool isolated) : isolated_(isolated) {}

 private slots:
  void init() {
    if (!isolated_) QSKIP("no network namespace of our own can be made here");
  }

  void failedConnectCallDisconnectsThenShowsError() {
    vxtest::EventLog log;
    vx::TClientSocket client;
    log.Watch(client);
    client.SetHost("127.0.0.1");
    client.SetPort(1234);
    log.Inside("open", [&] { client.Open(); });
    QVERIFY(log.events.isEmpty());
    QTRY_COMPARE(log.events, (QStringList{"disconnect :0 active=0",
                                          "box: " + vxtest::ApiMessage("connect", ENETUNREACH)}));
    QVERIFY(!client.Active());
    QCOMPARE(client.Socket()->LocalPort(), -1);
  }

 private:
  bool isolated_;
};

int main(int argc, char** argv) {
  // Before any thread starts, so that the whole process is in the namespace.
  const bool isolated = ::unshare(CLONE_NEWNET) == 0;
  QCoreApplication app(argc, argv);
  IsolatedNetwork test(isolated);
  return QTest::qExec(&test, argc, argv);
}

#include "tst_IsolatedNetwork.moc"
