// SPDX-License-Identifier: MIT
// The window when peers misbehave and the system runs short: a peer that
// resets, a send to a peer that has gone, descriptors running out while
// clients keep arriving, and the window going away with everything open.
#include <fcntl.h>
#include <sys/resource.h>

#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <functional>
#include <vector>

#include "Dispatch.h"
#include "FormFixture.h"
#include "Peer.h"
#include "Process.h"
#include "SocketComponents.h"

using namespace std::chrono_literals;

namespace {

// Lowers the soft descriptor limit so that only `spare` more descriptors can
// be made; the old limit comes back with Restore or when this goes.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    int below = 0;
    for (int found = 0; found < spare; ++below) {
      if (::fcntl(below, F_GETFD) < 0) ++found;
    }
    rlimit lowered = old_;
    lowered.rlim_cur = static_cast<rlim_t>(below);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { Restore(); }
  void Restore() { ::setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_{};
};

// UndefinedBehaviorSanitizer checks an object's type through a pipe the first
// time it meets the type, and no pipe can be made while descriptors are
// exhausted: let it meet a socket error shown in a box beforehand.
void MeetErrorBoxType(BoxWatcher& boxes) {
  vx::Dispatch([] { throw vx::ESocketError(QStringLiteral("before")); });
  boxes.texts.clear();
}

QStringList Tail(const TForm1& f, qsizetype count) {
  const QStringList lines = LogLines(f);
  return lines.mid(lines.size() - count);
}

qsizetype CountLines(const TForm1& f, const QString& start) {
  return LogLines(f).filter(QRegularExpression(u'^' + QRegularExpression::escape(start))).size();
}

// The lines a failed send writes, the echo of the line that was being sent last.
void VerifyFailedSend(const TForm1& f, const QString& echo) {
  const QStringList tail = Tail(f, 4);
  QVERIFY2(QRegularExpression("^Error (32|104) Send$").match(tail[0]).hasMatch(),
           qPrintable(tail.join(u'|')));
  QVERIFY2(QRegularExpression(R"(^Disconnected: (127\.0\.0\.1:\d+|:0)$)").match(tail[1]).hasMatch(),
           qPrintable(tail[1]));
  QCOMPARE(tail[2], QString());
  QCOMPARE(tail[3], QStringLiteral("<L> ") + echo);
}

}  // namespace

class HardeningTest : public QObject {
  Q_OBJECT

 private slots:
  // A SIGPIPE ends the process, as it would end the program: no send to a
  // peer that has gone may raise one.
  void initTestCase() { std::signal(SIGPIPE, SIG_DFL); }
  void init() { form = ShowForm(); }
  void cleanup() { form.reset(); }

  void peerResetThenSendFails_data();
  void peerResetThenSendFails();
  void sendAfterPeerClosed_data();
  void sendAfterPeerClosed();
  void descriptorsRunOutWhileAccepting();
  void windowGoesWithEverythingOpen_data();
  void windowGoesWithEverythingOpen();

 private:
  peer::Connection AcceptedClient(int port);
  peer::Connection Connection(bool server, peer::Listener& listener);
  void Send(const QString& line);

  std::unique_ptr<TForm1> form;
};

// Opens the server and connects one client, which the window has accepted
// when this returns; empty when it was not.
peer::Connection HardeningTest::AcceptedClient(int port) {
  OpenServer(*form, port);
  peer::Connection client = peer::Connection::TryConnect(port);
  if (!QTest::qWaitFor([&] { return form->ServerSocket->ActiveConnections() == 1; })) return {};
  return client;
}

// A connection of the window in either mode; the peer's end.
peer::Connection HardeningTest::Connection(bool server, peer::Listener& listener) {
  return server ? AcceptedClient(peer::FreePort()) : ConnectClient(*form, listener);
}

void HardeningTest::Send(const QString& line) {
  form->EditNo->setText(QStringLiteral("0"));
  form->Edit->setText(line);
  form->ButtonSend->click();
}

void HardeningTest::peerResetThenSendFails_data() {
  QTest::addColumn<bool>("server");
  QTest::addColumn<QString>("caption");
  QTest::newRow("client mode") << false << "Dis&connect";
  QTest::newRow("server mode, accepted connection") << true << "Dis&Connect";
}

// A reset only writes an Error line: the connection still counts as open
// until a send on it fails, which ends it with its disconnect event.
void HardeningTest::peerResetThenSendFails() {
  QFETCH(bool, server);
  QFETCH(QString, caption);
  peer::Listener listener;
  peer::Connection conn = Connection(server, listener);
  QVERIFY(conn.IsOpen());
  conn.Reset();
  QTRY_COMPARE(Tail(*form, 1), QStringList{"Error 104 Disconnect"});
  QTest::qWait(50);
  QCOMPARE(Tail(*form, 1), QStringList{"Error 104 Disconnect"});
  QCOMPARE(form->ButtonConnect->text(), caption);
  QVERIFY(form->ButtonSend->isEnabled());
  if (server) QCOMPARE(form->ServerSocket->ActiveConnections(), 1);

  Send(QStringLiteral("after"));
  VerifyFailedSend(*form, QStringLiteral("after"));
  QCOMPARE(form->Edit->text(), QString());
  if (server) {
    QVERIFY(form->ButtonSend->isEnabled());
    QTRY_COMPARE(form->ServerSocket->ActiveConnections(), 0);
  } else {
    QCOMPARE(form->ButtonConnect->text(), QStringLiteral("&Connect"));
    QVERIFY(!form->ButtonSend->isEnabled());
  }
  QTest::qWait(50);
  QCOMPARE(CountLines(*form, "Disconnected: "), 1);
}

void HardeningTest::sendAfterPeerClosed_data() {
  QTest::addColumn<bool>("server");
  QTest::newRow("client mode") << false;
  QTest::newRow("server mode, accepted connection") << true;
}

// The peer closes in order and the window sends before it has noticed: the
// first send may still be taken, a later one fails; the process lives on.
void HardeningTest::sendAfterPeerClosed() {
  QFETCH(bool, server);
  peer::Listener listener;
  peer::Connection conn = Connection(server, listener);
  QVERIFY(conn.IsOpen());
  conn.Close();
  int sends = 0;
  while (sends < 5 && CountLines(*form, "Error ") == 0) Send(QString::number(++sends));
  QCOMPARE(CountLines(*form, "Error "), 1);
  QCOMPARE(CountLines(*form, "<L> "), sends);
  VerifyFailedSend(*form, QString::number(sends));
  QTest::qWait(100);
  QCOMPARE(CountLines(*form, "Disconnected: "), 1);
  if (server) QTRY_COMPARE(form->ServerSocket->ActiveConnections(), 0);
}

// Out of descriptors while clients arrive: one error box for the run of
// failures, no busy loop while they last, and the clients still waiting are
// accepted once descriptors are free again, like those that come later.
void HardeningTest::descriptorsRunOutWhileAccepting() {
  const int port = peer::FreePort();
  std::vector<peer::Connection> clients;
  clients.push_back(AcceptedClient(port));
  BoxWatcher boxes;
  MeetErrorBoxType(boxes);
  for (int i = 0; i < 4; ++i) clients.push_back(peer::Connection::TryConnect(port));
  std::chrono::milliseconds cpuWhileOpen{};
  boxes.whileOpen = [&] { cpuWhileOpen = probe::CpuTimeWhileIdle(300ms); };
  DescriptorLimit limit(2);
  QTRY_COMPARE(boxes.texts, QStringList{QStringLiteral("非同期ソケットエラー %1.").arg(EMFILE)});
  QCOMPARE(CountLines(*form, "Accepted: "), 3);
  QVERIFY2(cpuWhileOpen < 100ms, qPrintable(QString::number(cpuWhileOpen.count())));
  const auto cpu = probe::CpuTimeWhileIdle(300ms);
  QVERIFY2(cpu < 100ms, qPrintable(QString::number(cpu.count())));
  QCOMPARE(boxes.texts.size(), 1);
  QVERIFY(form->ServerSocket->Active());

  limit.Restore();
  QTRY_COMPARE(CountLines(*form, "Accepted: "), 5);
  for (int i = 0; i < 2; ++i) clients.push_back(peer::Connection::TryConnect(port));
  QTRY_COMPARE(CountLines(*form, "Accepted: "), 7);
  QCOMPARE(form->ServerSocket->ActiveConnections(), 7);
  QCOMPARE(boxes.texts.size(), 1);
  QCOMPARE(form->ButtonConnect->text(), QStringLiteral("Dis&Connect"));
  clients.clear();
}

void HardeningTest::windowGoesWithEverythingOpen_data() {
  QTest::addColumn<bool>("lookup");
  QTest::newRow("client connected, server with clients") << false;
  QTest::newRow("lookup under way, server with clients") << true;
}

// The window goes while connections are open and a lookup result is on its
// way: everything is closed without events, and nothing is left behind.
void HardeningTest::windowGoesWithEverythingOpen() {
  QFETCH(bool, lookup);
  const int descriptors = probe::OpenDescriptors();
  peer::Listener listener;
  std::vector<peer::Connection> peers;
  if (!lookup) peers.push_back(ConnectClient(*form, listener));
  const int port = peer::FreePort();
  OpenServer(*form, port);
  for (int i = 0; i < 2; ++i) peers.push_back(peer::Connection::TryConnect(port));
  QTRY_COMPARE(form->ServerSocket->ActiveConnections(), 2);
  if (lookup) {
    form->CheckMode->setChecked(false);
    form->EditPort->setText(QString::number(listener.Port()));
    form->ButtonConnect->click();
  }
  form.reset();
  for (peer::Connection& client : peers) {
    QVERIFY(client.IsOpen());
    bool closed = false;
    QTRY_VERIFY((client.ReadAvailable(&closed), closed));
    client.Close();
  }
  QTest::qWait(100);  // a lookup result arrives after its window has gone
  QVERIFY(!listener.Accept().IsOpen());
  listener.Close();
  QCOMPARE(probe::OpenDescriptors(), descriptors);
}

QTEST_MAIN(HardeningTest)
#include "tst_hardening.moc"
