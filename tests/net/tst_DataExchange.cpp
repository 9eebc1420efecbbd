// SPDX-License-Identifier: MIT
// Moving bytes: receiving what arrives, sending more than the system takes at
// once, and sending to a peer that has gone.
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "NetTestSupport.h"

using peer::Connection;
using vxtest::EventLog;

namespace {

// A server with one accepted peer, whose connection the test drives.
struct OneClient {
  EventLog log;
  vx::TServerSocket server;
  Connection peer;

  explicit OneClient(int peer_receive_buffer = 0) {
    log.Watch(server);
    const std::uint16_t port = peer::FreePort();
    server.SetPort(port);
    server.Open();
    peer = Connection::Connect(port, peer_receive_buffer);
    if (!QTest::qWaitFor([this] { return server.ActiveConnections() == 1; })) {
      throw std::runtime_error("the server accepted no client");
    }
  }

  vx::TCustomWinSocket* Socket() const { return server.Connections(0); }
};

// The send buffer grows up to 4 MB (net.ipv4.tcp_wmem); the peer's receive
// buffer is kept small.
constexpr qsizetype kMoreThanTheSystemHolds = 8 * 1024 * 1024;

QByteArray Pattern(qsizetype size) {
  QByteArray data(size, '\0');
  for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>(i % 251);
  return data;
}

}  // namespace

class DataExchange : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { std::signal(SIGPIPE, SIG_DFL); }

  void clientReceivesWhatArrives() {
    peer::Listener listener;
    EventLog log;
    vx::TClientSocket client;
    log.Watch(client);
    client.SetHost("127.0.0.1");
    client.SetPort(listener.Port());
    client.Open();
    QTRY_COMPARE(log.events.size(), 1);
    Connection peer = listener.AcceptWithin();
    peer.Send(QByteArray("hello\0world", 11));
    QTRY_COMPARE(log.received, QByteArray("hello\0world", 11));
    QCOMPARE(log.events.filter("read").size(), log.events.size() - 1);
  }

  void serverReceivesFromEachClient() {
    OneClient c;
    const Connection second = Connection::Connect(static_cast<std::uint16_t>(c.server.Port()));
    QTRY_COMPARE(c.server.ActiveConnections(), 2);
    c.peer.Send("abc");
    QTRY_COMPARE(c.log.received, QByteArray("abc"));
    QVERIFY(c.log.events.contains("client read"));
  }

  // A handler that runs a nested loop (as an error box does) is not entered
  // again for the same connection while it runs.
  void readHandlerIsNotEnteredAgain() {
    OneClient c;
    int depth = 0;
    int deepest = 0;
    c.log.on_read = [&](vx::TCustomWinSocket* socket) {
      deepest = std::max(deepest, ++depth);
      if (c.log.received.isEmpty()) {
        c.peer.Send("two");
        QTest::qWait(50);
      }
      QByteArray block(socket->ReceiveLength(), '\0');
      const int got = socket->ReceiveBuf(block.data(), static_cast<int>(block.size()));
      if (got > 0) c.log.received += block.left(got);
      --depth;
    };
    c.peer.Send("one");
    QTRY_COMPARE(c.log.received, QByteArray("onetwo"));
    QCOMPARE(deepest, 1);
  }

  // A peer far ahead of the reader: each read event takes a bounded block,
  // and every byte arrives once, in order.
  void largeArrivalIsReadInBoundedBlocks() {
    OneClient c;
    qsizetype largest = 0;
    int blocks = 0;
    c.log.on_read = [&](vx::TCustomWinSocket* socket) {
      QByteArray block(socket->ReceiveLength(), '\0');
      const int got = socket->ReceiveBuf(block.data(), static_cast<int>(block.size()));
      if (got <= 0) return;
      largest = std::max<qsizetype>(largest, got);
      ++blocks;
      c.log.received += block.left(got);
    };
    const QByteArray data = Pattern(3 * 1024 * 1024);
    std::thread sender([&] { c.peer.Send(data); });
    const bool complete =
        QTest::qWaitFor([&] { return c.log.received.size() >= data.size(); }, 20000);
    sender.join();
    QVERIFY(complete);
    QVERIFY(c.log.received == data);
    QVERIFY2(largest <= 256 * 1024, qPrintable(QString::number(largest)));
    QVERIFY(blocks >= 12);
  }

  void stalledPeerGetsEverySentByteInOrder() {
    OneClient c(16 * 1024);
    // More than the system's buffers on both ends hold.
    const QByteArray data = Pattern(kMoreThanTheSystemHolds);
    const int chunk = 64 * 1024;
    for (qsizetype at = 0; at < data.size(); at += chunk) {
      QCOMPARE(c.Socket()->SendBuf(data.constData() + at, chunk), chunk);
    }
    QByteArray arrived = c.peer.ReadAvailable();
    QVERIFY2(arrived.size() < data.size(), "the system took everything: nothing was queued");
    QVERIFY(QTest::qWaitFor(
        [&] {
          arrived += c.peer.ReadAvailable();
          return arrived.size() >= data.size();
        },
        30000));
    QCOMPARE(arrived.size(), data.size());
    QVERIFY(arrived == data);
    QCOMPARE(c.log.events.size(), 1);
  }

  // What the system still holds unsent at the close, while the peer's data
  // lies unread, still reaches the peer: closing such a socket outright
  // would reset the connection.
  void closeWithThePeersDataUnreadDeliversEverySentByte_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("20 KiB") << 20 * 1024;
    QTest::newRow("60 KiB") << 60 * 1024;
    QTest::newRow("200 KiB") << 200 * 1024;
  }

  void closeWithThePeersDataUnreadDeliversEverySentByte() {
    QFETCH(int, size);
    OneClient c(16 * 1024);
    c.log.on_read = [](vx::TCustomWinSocket*) {};
    c.peer.Send("streaming");
    QTRY_VERIFY(c.Socket()->ReceiveLength() > 0);
    const QByteArray data = Pattern(size);
    QCOMPARE(c.Socket()->SendBuf(data.constData(), size), size);
    c.server.Close();
    QByteArray arrived;
    bool closed = false;
    QVERIFY(QTest::qWaitFor(
        [&] {
          arrived += c.peer.ReadAvailable(&closed);
          return closed;
        },
        10000));
    QCOMPARE(arrived.size(), data.size());
    QVERIFY(arrived == data);
  }

  void queuedBytesToAPeerThatLeftEndTheConnection() {
    OneClient c(16 * 1024);
    const QByteArray data = Pattern(kMoreThanTheSystemHolds);
    QCOMPARE(c.Socket()->SendBuf(data.constData(), static_cast<int>(data.size())),
             static_cast<int>(data.size()));
    c.peer.Close();
    QTRY_COMPARE(c.server.ActiveConnections(), 0);
    const QStringList errors = c.log.events.filter("client error 1 ");
    QCOMPARE(errors.size(), 1);
    QVERIFY(c.log.events.indexOf(errors[0]) == c.log.events.size() - 2);
    QVERIFY(c.log.events.last().startsWith("client disconnect "));
  }

  void zeroBytesSendNothing() {
    OneClient c;
    QCOMPARE(c.Socket()->SendBuf("ignored", 0), 0);
    QCOMPARE(c.Socket()->SendBuf("x", 1), 1);
    QByteArray arrived;
    QVERIFY(QTest::qWaitFor([&] {
      arrived += c.peer.ReadAvailable();
      return !arrived.isEmpty();
    }));
    QCOMPARE(arrived, QByteArray("x"));
  }

  void endedConnectionNeitherSendsNorReceives() {
    OneClient c;
    vx::TCustomWinSocket* socket = c.Socket();
    c.peer.Close();
    for (int i = 0; i < 10 && socket->Connected(); ++i) socket->SendBuf("x", 1);
    QVERIFY(!socket->Connected());              // ended by a failed send
    QCOMPARE(c.server.Connections(0), socket);  // it leaves the list later
    char buffer[8];
    QCOMPARE(socket->SendBuf("x", 1), 0);
    QCOMPARE(socket->ReceiveLength(), 0);
    QCOMPARE(socket->ReceiveBuf(buffer, sizeof buffer), 0);
    QCOMPARE(socket->RemoteAddress(), QString());
    QCOMPARE(socket->RemotePort(), 0);
    QCOMPARE(socket->LocalAddress(), QString());
    QCOMPARE(socket->LocalPort(), -1);
  }

  void receiveWithNothingWaitingReturnsMinusOne() {
    OneClient c;
    char buffer[8];
    QCOMPARE(c.Socket()->ReceiveLength(), 0);
    QCOMPARE(c.Socket()->ReceiveBuf(buffer, sizeof buffer), -1);
    QCOMPARE(c.log.events.size(), 1);
    QVERIFY(c.Socket()->Connected());
  }
};

QTEST_GUILESS_MAIN(DataExchange)
#include "tst_DataExchange.moc"
