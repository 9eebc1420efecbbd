// SPDX-License-Identifier: MIT
// The window against peers that misbehave on purpose: clients that reset
// before or after they are accepted, thousands that come and go, and crowds
// that arrive faster than one loop turn accepts them. Nothing a peer does may
// open a box, keep a descriptor or lose a line. And a peer that reads slowly
// still gets everything the log shows as sent when the connection is closed.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QEventLoop>
#include <csignal>
#include <fstream>
#include <vector>

#include "BackgroundSend.h"
#include "FormFixture.h"
#include "Peer.h"
#include "Process.h"
#include "SocketComponents.h"

namespace {

#if defined(VX_SANITIZED)
constexpr bool kSanitized = true;  // freed memory is held in quarantine
#else
constexpr bool kSanitized = false;
#endif

// Runs the event loop until `done` holds, for a minute at most. Unlike
// QTest::qWaitFor it never sleeps between turns, so the window goes at the
// pace it has when the program runs.
bool WaitUntil(const std::function<bool()>& done) {
  if (done()) return true;
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  check.start(5);
  loop.exec();
  return done();
}

// Counts the log's lines that start with each of a few texts, reading only
// the lines added since it last looked (thousands of clients make a long log).
class LineCounts {
 public:
  LineCounts(const TForm1& form, QStringList starts)
      : log_(form.Memo->Content()), starts_(std::move(starts)), counts_(starts_.size()) {}
  qsizetype operator[](const QString& start) {
    for (; next_ < log_.LineCount(); ++next_) {
      const QString line = QString::fromUtf8(log_.Line(next_));
      for (qsizetype k = 0; k < starts_.size(); ++k) counts_[k] += line.startsWith(starts_[k]);
    }
    return counts_[starts_.indexOf(start)];
  }

 private:
  const TrafficLogText& log_;
  const QStringList starts_;
  std::vector<qsizetype> counts_;
  std::int64_t next_ = 0;
};

QString EndOf(const peer::Connection& client) {
  return QStringLiteral("127.0.0.1:") + QString::number(client.LocalPort());
}

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The clients' lines: "<R> client <n>;" each.
QByteArray LineOf(int client) {
  return "client " + QByteArray::number(client) + ';';
}

// Reads everything until the other end's orderly close, a little at a time
// with the event loop running; false when the connection was reset instead.
bool ReadSlowlyToTheEnd(const peer::Connection& peer, QByteArray& arrived) {
  char block[64 * 1024];
  for (;;) {
    const ssize_t got = ::recv(peer.fd(), block, sizeof block, MSG_DONTWAIT);
    if (got > 0) arrived.append(block, got);
    if (got == 0) return true;
    if (got < 0 && errno != EAGAIN) return false;
    QTest::qWait(1);
  }
}

QByteArray LongLine(int n) {
  QByteArray line = QByteArray::number(n) + ':';
  while (line.size() < 30000) line += "0123456789abcdefghijklmnopqrstuvwxyz";
  return line;
}

}  // namespace

class HostileTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup() { form.reset(); }

  void resetBeforeTheAccept();
  void resetAfterTheAccept();
  void churnOfClosesAndResets();
  void crowdsArriveTogether();
  void closingFinishesSendingInTheBackground_data();
  void closingFinishesSendingInTheBackground();

 private:
  int OpenServer();
  peer::Connection SlowPeer(bool server, const peer::Listener& listener);
  // Connects `count` clients, each sending its line at once; their descriptors.
  std::vector<peer::Connection> Arrive(int port, int first, int count);
  // The Accepted line of the client at `fd` is in the log, its line after it.
  void VerifyAcceptedBeforeItsLine(const QStringList& lines, const peer::Connection& peer,
                                   int client);

  std::unique_ptr<TForm1> form;
  std::unique_ptr<BoxWatcher> boxes;
};

// Thousands of peers need as many descriptors on each end, as in the program.
void HostileTest::initTestCase() {
  std::signal(SIGPIPE, SIG_DFL);
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void HostileTest::init() {
  form = ShowForm();
  boxes = std::make_unique<BoxWatcher>();
}

int HostileTest::OpenServer() {
  const int port = peer::FreePort();
  ::OpenServer(*form, port);
  return port;
}

std::vector<peer::Connection> HostileTest::Arrive(int port, int first, int count) {
  std::vector<peer::Connection> clients;
  for (int i = first; i < first + count; ++i) {
    clients.push_back(peer::Connection::TryConnect(port));
    if (clients.back().IsOpen()) clients.back().Send(LineOf(i));
  }
  return clients;
}

void HostileTest::VerifyAcceptedBeforeItsLine(const QStringList& lines,
                                              const peer::Connection& peer, int client) {
  const qsizetype accepted = lines.indexOf(QStringLiteral("Accepted: ") + EndOf(peer));
  const qsizetype line =
      lines.indexOf(QStringLiteral("<R> ") + QString::fromLatin1(LineOf(client)));
  QVERIFY2(accepted >= 0 && accepted < line, qPrintable(EndOf(peer)));
}

// Clients that connect, send and reset before the window has handled their
// accept: each has its Accepted line, then its data, then its end, with no
// box; their descriptors are gone while their entries stay, and a later
// client is served by its number.
void HostileTest::resetBeforeTheAccept() {
  const int port = OpenServer();
  const int descriptors = probe::OpenDescriptors();
  std::vector<peer::Connection> clients = Arrive(port, 0, 40);
  QStringList ends;
  for (peer::Connection& client : clients) {
    QVERIFY(client.IsOpen());
    ends << EndOf(client);
    client.Reset();
  }
  LineCounts count(*form, {"Error 104 Disconnect"});
  QTRY_COMPARE(count["Error 104 Disconnect"], 40);
  QCOMPARE(boxes->texts, QStringList());
  const QStringList lines = LogLines(*form);
  for (int i = 0; i < 40; ++i) {
    const qsizetype accepted = lines.indexOf("Accepted: " + ends[i]);
    const qsizetype data = lines.indexOf("<R> " + QString::fromLatin1(LineOf(i)));
    QVERIFY2(accepted >= 0 && accepted < data, qPrintable(ends[i]));
    QVERIFY(lines.indexOf("Error 104 Disconnect", data) > data);
  }
  QTRY_COMPARE(probe::OpenDescriptors(), descriptors);
  QCOMPARE(form->ServerSocket->ActiveConnections(), 40);

  peer::Connection later = peer::Connection::TryConnect(port);
  QTRY_COMPARE(form->ServerSocket->ActiveConnections(), 41);
  form->EditNo->setText(QStringLiteral("40"));
  form->Edit->setText(QStringLiteral("for the living"));
  form->ButtonSend->click();
  QByteArray arrived;
  QTRY_COMPARE((arrived += later.ReadAvailable()), QByteArray("for the living"));
  later.Close();
}

// Clients reset after they were accepted: each writes its Error line and
// gives its descriptor back (its connection's object goes a loop turn
// later), while its entry keeps its place; a send to one fails and ends it
// with its address.
void HostileTest::resetAfterTheAccept() {
  const int port = OpenServer();
  const int descriptors = probe::OpenDescriptors();
  constexpr int kClients = 2000;
  constexpr int kGroup = 250;
  LineCounts count(*form, {"Error 104 Disconnect"});
  QString first;
  for (int done = 0; done < kClients; done += kGroup) {
    std::vector<peer::Connection> clients;
    for (int i = 0; i < kGroup; ++i) clients.push_back(peer::Connection::TryConnect(port));
    QVERIFY(WaitUntil([&] { return form->ServerSocket->ActiveConnections() == done + kGroup; }));
    if (first.isEmpty()) first = EndOf(clients.front());
    for (peer::Connection& client : clients) client.Reset();
    QVERIFY(WaitUntil([&] { return count["Error 104 Disconnect"] == done + kGroup; }));
  }
  QTRY_COMPARE(probe::OpenDescriptors(), descriptors);
  QCOMPARE(form->ServerSocket->ActiveConnections(), kClients);
  QCOMPARE(boxes->texts, QStringList());

  form->EditNo->setText(QStringLiteral("0"));
  form->Edit->setText(QStringLiteral("anyone there?"));
  form->ButtonSend->click();
  const QStringList lines = LogLines(*form);
  QCOMPARE(lines.mid(lines.size() - 4), (QStringList{"Error 32 Send", "Disconnected: " + first,
                                                     QString(), "<L> anyone there?"}));
  QTRY_COMPARE(form->ServerSocket->ActiveConnections(), kClients - 1);
}

// Thousands of clients that connect, send a line and leave, every other one
// with a reset: bounded in time, and afterwards the process has the
// descriptors and about the memory it had before.
void HostileTest::churnOfClosesAndResets() {
  const int port = OpenServer();
  form->ButtonClear->click();
  ::malloc_trim(0);
  const int descriptors = probe::OpenDescriptors();
  const std::size_t resident = ResidentBytes();
  LineCounts count(*form, {"Accepted: ", "Disconnected: ", "Error 104 Disconnect"});
  constexpr int kClients = 5000;
  constexpr int kGroup = 250;
  for (int done = 0; done < kClients; done += kGroup) {
    std::vector<peer::Connection> clients = Arrive(port, done, kGroup);
    for (int i = 0; i < kGroup; ++i) {
      if (i % 2) {
        clients[i].Reset();
      } else {
        clients[i].Close();
      }
    }
    // The system queues at most SOMAXCONN clients that the window has not taken.
    QVERIFY(WaitUntil([&] { return count["Accepted: "] == done + kGroup; }));
  }
  QVERIFY(WaitUntil([&] {
    return count["Disconnected: "] == kClients / 2 && count["Error 104 Disconnect"] == kClients / 2;
  }));
  QCOMPARE(count["Accepted: "], kClients);
  QCOMPARE(boxes->texts, QStringList());
  QTRY_COMPARE(probe::OpenDescriptors(), descriptors);
  QTRY_COMPARE(form->ServerSocket->ActiveConnections(), kClients / 2);  // the reset ones stay

  form->ButtonConnect->click();  // closing the server frees them
  form->ButtonClear->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ::malloc_trim(0);
  // The listening socket and those kept free for the window.
  QCOMPARE(probe::OpenDescriptors(), descriptors - 1 - vx::kDescriptorsKeptFree);
  if (kSanitized) return;
  const double grown = (double(ResidentBytes()) - double(resident)) / (1 << 20);
  QVERIFY2(grown < 8, qPrintable(QStringLiteral("RSS grew by %1 MiB").arg(grown)));
}

// Clients arriving 50 at a time, faster than one loop turn accepts them, each
// sending one line: none is lost, and each Accepted line comes before that
// client's line.
void HostileTest::crowdsArriveTogether() {
  const int port = OpenServer();
  constexpr int kClients = 1000;
  constexpr int kGroup = 50;
  std::vector<peer::Connection> clients;
  for (int done = 0; done < kClients; done += kGroup) {
    std::vector<peer::Connection> group = Arrive(port, done, kGroup);
    for (peer::Connection& client : group) clients.push_back(std::move(client));
    QCoreApplication::processEvents();
  }
  LineCounts count(*form, {"<R> client "});
  QVERIFY(WaitUntil([&] { return count["<R> client "] == kClients; }));
  const QStringList lines = LogLines(*form);
  for (int i = 0; i < kClients && !QTest::currentTestFailed(); ++i) {
    VerifyAcceptedBeforeItsLine(lines, clients[i], i);
  }
  if (QTest::currentTestFailed()) return;
  clients.clear();
  QVERIFY(WaitUntil([&] { return form->ServerSocket->ActiveConnections() == 0; }));
  QCOMPARE(boxes->texts, QStringList());
}

// The window's end of a connection to a slow reader, in either mode.
peer::Connection HostileTest::SlowPeer(bool server, const peer::Listener& listener) {
  if (server) {
    const int port = OpenServer();
    peer::Connection client =
        peer::Connection::Connect(static_cast<std::uint16_t>(port), 16 * 1024);
    if (!WaitUntil([&] { return form->ServerSocket->ActiveConnections() == 1; })) return {};
    return client;
  }
  form->EditServer->setText(QStringLiteral("127.0.0.1"));
  form->EditPort->setText(QString::number(listener.Port()));
  form->ButtonConnect->click();
  if (!WaitUntil([&] { return form->ButtonSend->isEnabled(); })) return {};
  return listener.Accept();
}

void HostileTest::closingFinishesSendingInTheBackground_data() {
  QTest::addColumn<bool>("server");
  QTest::addColumn<int>("how");
  QTest::newRow("client, user disconnects") << false << 0;
  QTest::newRow("server, user closes the server") << true << 0;
  QTest::newRow("server, window closed") << true << 1;
}

// Lines sent faster than the peer reads wait in the window's queue; when the
// connection is closed, the peer that goes on reading slowly still gets
// every byte the log shows as sent, then an orderly close, even when it
// sends something itself meanwhile that no one reads.
void HostileTest::closingFinishesSendingInTheBackground() {
  QFETCH(bool, server);
  QFETCH(int, how);
  const int descriptors = probe::OpenDescriptors();
  // Its connections take little at a time: what the window sends them soon
  // waits in its own queue.
  const peer::Listener listener(16 * 1024);
  peer::Connection peerEnd = SlowPeer(server, listener);
  QVERIFY(peerEnd.IsOpen());
  // 4.5 MB: more than the system's buffers hold for a slow reader.
  constexpr int kLines = 150;
  QByteArray expected;
  for (int n = 0; n < kLines; ++n) {
    expected += LongLine(n);
    form->EditNo->setText(QStringLiteral("0"));
    form->Edit->setText(QString::fromLatin1(LongLine(n)));
    form->ButtonSend->click();
  }
  QCOMPARE(LogLines(*form).filter(QStringLiteral("<L> ")).size(), kLines);
  if (how == 0) {
    form->ButtonConnect->click();
  } else {
    form.reset();
  }
  QVERIFY(vx::BackgroundSends() > 0);
  peerEnd.Send("unread");
  QByteArray arrived;
  QVERIFY(ReadSlowlyToTheEnd(peerEnd, arrived));
  QCOMPARE(arrived.size(), expected.size());
  QVERIFY(arrived == expected);
  peerEnd.Close();
  QVERIFY(WaitUntil([] { return vx::BackgroundSends() == 0; }));
  form.reset();
  QCOMPARE(probe::OpenDescriptors(), descriptors + 1);  // the listener
}

QTEST_MAIN(HostileTest)
#include "tst_hostile.moc"
