// SPDX-License-Identifier: MIT
// The server component: accepting, the list of connections and when entries
// leave it, the events of accepted connections, opening and closing.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <QTest>
#include <cerrno>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Dispatch.h"
#include "NetTestSupport.h"

using namespace std::chrono_literals;
using peer::Connection;
using vxtest::ErrorOf;
using vxtest::EventLog;

namespace {

QString Loopback(const Connection& peer) {
  return "127.0.0.1:" + QString::number(peer.LocalPort());
}

struct ListeningServer {
  EventLog log;
  vx::TServerSocket server;
  std::uint16_t port = peer::FreePort();

  ListeningServer() {
    log.Watch(server);
    server.SetPort(port);
  }

  // Connects a peer and waits until the server has accepted it.
  Connection Accepted() {
    const int before = server.ActiveConnections();
    Connection peer = Connection::Connect(port);
    if (!QTest::qWaitFor([&] { return server.ActiveConnections() > before; })) {
      throw std::runtime_error("the server accepted no client");
    }
    return peer;
  }
};

// Lowers the soft descriptor limit so that only the lowest free descriptor can
// still be made: whoever makes the next one takes the process's last.
// Restores the limit when it goes.
class LastDescriptorNext {
 public:
  LastDescriptorNext() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lowered = old_;
    const vx::UniqueFd lowest(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    lowered.rlim_cur = static_cast<rlim_t>(lowest.get() + 1);
    if (!lowest || ::setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
      throw std::runtime_error("cannot lower the descriptor limit");
    }
  }
  ~LastDescriptorNext() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  LastDescriptorNext(const LastDescriptorNext&) = delete;
  LastDescriptorNext& operator=(const LastDescriptorNext&) = delete;

 private:
  rlimit old_{};
};

// How many descriptors, up to `most`, the process can make now.
int DescriptorsToBeHad(int most) {
  std::vector<vx::UniqueFd> made;
  while (static_cast<int>(made.size()) < most) {
    vx::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!fd) break;
    made.push_back(std::move(fd));
  }
  return static_cast<int>(made.size());
}

// Sockets made while descriptors can still be had, connected later.
std::vector<vx::UniqueFd> SocketsForLater(int count) {
  std::vector<vx::UniqueFd> sockets;
  for (int i = 0; i < count; ++i) {
    sockets.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  }
  return sockets;
}

Connection ConnectWith(vx::UniqueFd fd, std::uint16_t port) {
  const sockaddr_in address = peer::Loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect failed");
  }
  return Connection(std::move(fd));
}

const QString kAcceptFailedBox = "box: 非同期ソケットエラー " + QString::number(EMFILE);

}  // namespace

class ServerEvents : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { std::signal(SIGPIPE, SIG_DFL); }

  // Clients that wait together are all accepted on one wake-up, in the order
  // they came, each listed before its own event runs.
  void waitingClientsAreAcceptedInOrder() {
    ListeningServer s;
    s.server.Open();
    std::vector<Connection> peers;
    for (int i = 0; i < 6; ++i) peers.push_back(Connection::Connect(s.port));
    QTRY_COMPARE(s.server.ActiveConnections(), 6);
    QStringList expected;
    for (int i = 0; i < 6; ++i) {
      expected << "client connect " + Loopback(peers[i]) + " at=" + QString::number(i) +
                      " count=" + QString::number(i + 1);
    }
    QCOMPARE(s.log.events, expected);
  }

  void acceptedClientIsListedBeforeItsEvent() {
    ListeningServer s;
    s.server.Open();
    QVERIFY(s.server.Active());
    const Connection first = s.Accepted();
    const Connection second = s.Accepted();
    QCOMPARE(s.log.events, (QStringList{"client connect " + Loopback(first) + " at=0 count=1",
                                        "client connect " + Loopback(second) + " at=1 count=2"}));
    vx::TCustomWinSocket* socket = s.server.Connections(1);
    QCOMPARE(socket->LocalAddress(), QStringLiteral("127.0.0.1"));
    QCOMPARE(socket->LocalPort(), int{s.port});
  }

  void peerCloseLeavesListAfterTheHandler() {
    ListeningServer s;
    s.server.Open();
    Connection first = s.Accepted();
    const Connection second = s.Accepted();
    vx::TCustomWinSocket* second_socket = s.server.Connections(1);
    const QString first_end = Loopback(first);
    first.Close();
    QTRY_COMPARE(s.server.ActiveConnections(), 1);
    QCOMPARE(s.log.events.last(), "client disconnect " + first_end + " at=0 count=2");
    QCOMPARE(s.server.Connections(0), second_socket);
    QCOMPARE(second_socket->RemotePort(), int{second.LocalPort()});
  }

  // The entry of a reset connection stays, with its peer's address, but its
  // descriptor goes at once; a later send fails and ends it.
  void resetGivesErrorAndEntryStays() {
    ListeningServer s;
    s.server.Open();
    Connection peer = s.Accepted();
    const QString end = Loopback(peer);
    const int descriptors = probe::OpenDescriptors();
    peer.Reset();
    const QStringList expected{s.log.events[0], "client error 4 " + QString::number(ECONNRESET)};
    QTRY_COMPARE(s.log.events, expected);
    QCOMPARE(probe::OpenDescriptors(), descriptors - 2);
    QVERIFY(vxtest::CpuTimeWhileIdle(300ms) < 100ms);
    QCOMPARE(s.log.events, expected);
    QCOMPARE(s.server.ActiveConnections(), 1);
    vx::TCustomWinSocket* socket = s.server.Connections(0);
    QVERIFY(socket->Connected());
    QCOMPARE(vxtest::Remote(socket), end);
    char buffer[8];
    QCOMPARE(socket->ReceiveLength(), 0);
    QCOMPARE(socket->ReceiveBuf(buffer, sizeof buffer), 0);
    QCOMPARE(s.log.Inside("send", [&] { return socket->SendBuf("x", 1); }), -1);
    QCOMPARE(s.log.events.mid(2),
             (QStringList{"send: client error 1 " + QString::number(EPIPE),
                          "send: client disconnect " + end + " at=0 count=1"}));
    QTRY_COMPARE(s.server.ActiveConnections(), 0);
  }

  // Clients that send and reset before the server has taken them from the
  // queue: each is accepted with its address, then its data, then its end,
  // and no error reaches the box.
  void resetBeforeAcceptIsAcceptedFirst() {
    ListeningServer s;
    s.log.on_read = [&s](vx::TCustomWinSocket* socket) {
      char block[64];
      const int got = socket->ReceiveBuf(block, sizeof block);
      s.log.Add("read " + vxtest::Remote(socket) + " " + QByteArray(block, std::max(got, 0)));
    };
    s.server.OnClientError = [&s](QObject*, vx::TCustomWinSocket* socket, vx::TErrorEvent kind,
                                  int& code) {
      s.log.Add("error " + vxtest::Remote(socket) + " " + QString::number(kind) + " " +
                QString::number(code));
      code = 0;
    };
    s.server.Open();
    const int descriptors = probe::OpenDescriptors();
    QStringList ends;
    for (int i = 0; i < 3; ++i) {
      Connection peer = Connection::Connect(s.port);
      ends << Loopback(peer);
      peer.Send("data " + QByteArray::number(i));
      peer.Reset();
    }
    QTRY_COMPARE(s.log.events.filter("error").size(), 3);
    QCOMPARE(s.log.events.size(), 12);  // with the three "client read"s
    for (int i = 0; i < 3; ++i) {
      const QString n = QString::number(i);
      const qsizetype accepted = s.log.events.indexOf("client connect " + ends[i] + " at=" + n +
                                                      " count=" + QString::number(i + 1));
      QVERIFY(accepted >= 0);
      QVERIFY(accepted < s.log.events.indexOf("read " + ends[i] + " data " + n));
      QVERIFY(s.log.events.indexOf("read " + ends[i] + " data " + n) <
              s.log.events.indexOf("error " + ends[i] + " 4 " + QString::number(ECONNRESET)));
    }
    QCOMPARE(probe::OpenDescriptors(), descriptors);
    QCOMPARE(s.server.ActiveConnections(), 3);
  }

  // Places of clients that reset stay, so later clients keep their numbers,
  // but hold no object until asked for; asked for, one reads and ends as
  // the reset stream would, and later clients then move down one place.
  void resetPlacesKeepTheNumbersOfLaterClients() {
    ListeningServer s;
    s.server.Open();
    std::vector<Connection> peers;
    QStringList ends;
    for (int i = 0; i < 3; ++i) {
      peers.push_back(s.Accepted());
      ends << Loopback(peers.back());
    }
    const qsizetype objects = s.server.children().size();
    peers[0].Reset();
    peers[1].Reset();
    QTRY_COMPARE(s.log.events.filter("client error 4 ").size(), 2);
    QTRY_COMPARE(s.server.children().size(), objects - 2);
    QCOMPARE(s.server.ActiveConnections(), 3);
    QCOMPARE(s.server.Connections(2)->SendBuf("to 2", 4), 4);
    QByteArray got;
    QTRY_VERIFY((got += peers[2].ReadAvailable()) == "to 2");
    vx::TCustomWinSocket* dead = s.server.Connections(1);
    QCOMPARE(s.server.Connections(1), dead);
    QVERIFY(dead->Connected());
    QCOMPARE(vxtest::Remote(dead), ends[1]);
    QCOMPARE(dead->LocalPort(), -1);
    QCOMPARE(dead->ReceiveLength(), 0);
    s.log.events.clear();
    QCOMPARE(s.log.Inside("send", [&] { return dead->SendBuf("x", 1); }), -1);
    QCOMPARE(s.log.events, (QStringList{"send: client error 1 " + QString::number(EPIPE),
                                        "send: client disconnect " + ends[1] + " at=1 count=3"}));
    QTRY_COMPARE(s.server.ActiveConnections(), 2);
    QCOMPARE(vxtest::Remote(s.server.Connections(0)), ends[0]);
    QCOMPARE(vxtest::Remote(s.server.Connections(1)), ends[2]);
  }

  void failedSendEndsEntryWhichLeavesLater() {
    ListeningServer s;
    s.server.Open();
    Connection peer = s.Accepted();
    const QString end = Loopback(peer);
    peer.Close();
    vx::TCustomWinSocket* socket = s.server.Connections(0);
    int result = 0;
    for (int i = 0; i < 10 && result >= 0; ++i) {
      result = s.log.Inside("send", [&] { return socket->SendBuf("x", 1); });
    }
    QCOMPARE(result, -1);
    QCOMPARE(s.log.events.size(), 3);
    QVERIFY(s.log.events[1].startsWith("send: client error 1 "));
    QCOMPARE(s.log.events[2], "send: client disconnect " + end + " at=0 count=1");
    // Still listed until a later loop turn; sending on it sends nothing.
    QCOMPARE(s.server.Connections(0), socket);
    QCOMPARE(socket->SendBuf("x", 1), 0);
    QTRY_COMPARE(s.server.ActiveConnections(), 0);
  }

  void failedReceiveEndsEntryWhichLeavesLater() {
    ListeningServer s;
    s.server.Open();
    Connection peer = s.Accepted();
    const QString end = Loopback(peer);
    peer.Reset();
    char buffer[16];
    const int got = s.log.Inside(
        "receive", [&] { return s.server.Connections(0)->ReceiveBuf(buffer, sizeof buffer); });
    QCOMPARE(got, -1);
    QCOMPARE(s.log.events.mid(1),
             (QStringList{"receive: client error 2 " + QString::number(ECONNRESET),
                          "receive: client disconnect " + end + " at=0 count=1"}));
    QTRY_COMPARE(s.server.ActiveConnections(), 0);
  }

  void disconnectHandlerThatRaisesStillEndsTheEntry() {
    ListeningServer s;
    s.server.OnClientDisconnect = [](QObject*, vx::TCustomWinSocket*) {
      throw vx::ESocketError("handler failed");
    };
    s.server.Open();
    Connection peer = s.Accepted();
    const int descriptors = probe::OpenDescriptors();
    peer.Close();
    QTRY_COMPARE(s.server.ActiveConnections(), 0);
    QCOMPARE(s.log.events.last(), QStringLiteral("box: handler failed"));
    QCOMPARE(probe::OpenDescriptors(), descriptors - 2);
  }

  void closingClosesEveryConnectionWithoutEvents() {
    ListeningServer s;
    const int descriptors = probe::OpenDescriptors();
    s.server.Open();
    std::vector<Connection> peers;
    for (int i = 0; i < 3; ++i) peers.push_back(s.Accepted());
    const int events = static_cast<int>(s.log.events.size());
    s.log.Inside("close", [&] { s.server.Close(); });
    QVERIFY(!s.server.Active());
    QCOMPARE(s.server.ActiveConnections(), 0);
    for (Connection& peer : peers) QTRY_VERIFY(peer.SawEnd());
    QCOMPARE(s.log.events.size(), events);
    QCOMPARE(probe::OpenDescriptors(), descriptors + 3);  // the peers' ends only
  }

  void destroyingClosesEverythingWithoutEvents() {
    EventLog log;
    const int descriptors = probe::OpenDescriptors();
    auto server = std::make_unique<vx::TServerSocket>();
    log.Watch(*server);
    const std::uint16_t port = peer::FreePort();
    server->SetPort(port);
    server->Open();
    Connection peer = Connection::Connect(port);
    QTRY_COMPARE(server->ActiveConnections(), 1);
    server.reset();
    QCOMPARE(log.events.size(), 1);
    QTRY_VERIFY(peer.SawEnd());
    peer.Close();
    QCOMPARE(probe::OpenDescriptors(), descriptors);
  }

  void manyClientsLeaveNoDescriptorBehind() {
    ListeningServer s;
    const int descriptors = probe::OpenDescriptors();
    s.server.Open();
    std::vector<Connection> peers;
    while (peers.size() < 200) {
      // A few at a time, each group accepted before the next.
      for (int i = 0; i < 4; ++i) peers.push_back(Connection::Connect(s.port));
      const int expected = static_cast<int>(peers.size());
      QVERIFY(QTest::qWaitFor([&] { return s.server.ActiveConnections() == expected; }));
    }
    peers.clear();
    QTRY_COMPARE(s.server.ActiveConnections(), 0);
    const QStringList ended = s.log.events.filter("client disconnect");
    QCOMPARE(ended.size(), 200);
    QCOMPARE(ended.filter("at=none").size(), 0);  // each handler still found itself listed
    // The listening socket and those kept free for the window.
    QCOMPARE(probe::OpenDescriptors(), descriptors + 1 + vx::kDescriptorsKeptFree);
    s.server.Close();
    QCOMPARE(probe::OpenDescriptors(), descriptors);
  }

  void portIsUsedModulo65536_data() {
    QTest::addColumn<int>("offset");
    QTest::newRow("p + 65536") << 65536;
    QTest::newRow("p + 2 * 65536") << 2 * 65536;
    QTest::newRow("p - 65536 (negative)") << -65536;
  }

  void portIsUsedModulo65536() {
    QFETCH(int, offset);
    ListeningServer s;
    const int setting = s.port + offset;
    s.server.SetPort(setting);
    s.server.Open();
    QCOMPARE(s.server.Port(), setting);
    const Connection peer = s.Accepted();
    QCOMPARE(s.server.ActiveConnections(), 1);
  }

  void connectionOutsideTheListIsAnError_data() {
    QTest::addColumn<int>("place");
    QTest::newRow("negative") << -1;
    QTest::newRow("equal to the count") << 1;
    QTest::newRow("beyond the count") << 7;
  }

  void connectionOutsideTheListIsAnError() {
    QFETCH(int, place);
    ListeningServer s;
    s.server.Open();
    const Connection peer = s.Accepted();
    QVERIFY_THROWS_EXCEPTION(vx::EListError, s.server.Connections(place));
    QVERIFY(s.server.Connections(0) != nullptr);
  }

  void bindFailsOnPortAnotherProgramListensOn() {
    peer::Listener other;
    EventLog log;
    vx::TServerSocket server;
    log.Watch(server);
    server.SetPort(other.Port());
    const int descriptors = probe::OpenDescriptors();
    QCOMPARE(ErrorOf([&] { server.Open(); }), vxtest::ApiMessage("bind", EADDRINUSE));
    QVERIFY(!server.Active());
    QCOMPARE(probe::OpenDescriptors(), descriptors);
    QVERIFY(log.events.isEmpty());
  }

  void reopensAtOnceOnTheSamePort() {
    ListeningServer s;
    s.server.Open();
    Connection peer = s.Accepted();
    s.server.Close();  // our end closes first and waits out TIME_WAIT
    QTRY_VERIFY(peer.SawEnd());
    peer.Close();
    QCOMPARE(ErrorOf([&] { s.server.Open(); }), QStringLiteral("no error"));
    const Connection next = s.Accepted();
    QCOMPARE(s.server.ActiveConnections(), 1);
  }

  void portIsRefusedWhileActive() {
    ListeningServer s;
    s.server.Open();
    QCOMPARE(ErrorOf([&] { s.server.SetPort(1); }),
             QStringLiteral("使用中のソケットの値は変更できません"));
    QCOMPARE(s.server.Port(), int{s.port});
  }

  void noNewSocketIsRaised() {
    ListeningServer s;
    QString error;
    {
      vxtest::DescriptorsExhausted exhausted;
      error = ErrorOf([&] { s.server.Open(); });
    }
    QCOMPARE(error, QStringLiteral("新しいソケットを作成できません"));
    QVERIFY(!s.server.Active());
  }

  void acceptFailureIsShownOnceAndAcceptingResumes() {
    ListeningServer s;
    s.server.Open();
    std::vector<Connection> peers;
    for (int i = 0; i < 3; ++i) peers.push_back(Connection::Connect(s.port));
    {
      vxtest::DescriptorsExhausted exhausted;
      QTRY_COMPARE(s.log.events,
                   QStringList{"box: 非同期ソケットエラー " + QString::number(EMFILE)});
      QVERIFY(vxtest::CpuTimeWhileIdle(300ms) < 100ms);
      QCOMPARE(s.log.events.size(), 1);
      QVERIFY(s.server.Active());
    }
    QTRY_COMPARE(s.server.ActiveConnections(), 3);
    QCOMPARE(s.log.events.filter("client connect").size(), 3);
  }

  // A client that takes the last descriptor while no other waits: the
  // descriptors kept for the window are free at once, and no box is shown.
  void lastDescriptorTakenLeavesTheWindowItsShare() {
    ListeningServer s;
    s.server.Open();
    const Connection peer = Connection::Connect(s.port);
    const LastDescriptorNext limit;
    QTRY_COMPARE(s.server.ActiveConnections(), 1);
    QCOMPARE(DescriptorsToBeHad(vx::kDescriptorsKeptFree), vx::kDescriptorsKeptFree);
    QVERIFY(vxtest::CpuTimeWhileIdle(300ms) < 100ms);  // retries, failing quietly
    QCOMPARE(DescriptorsToBeHad(vx::kDescriptorsKeptFree), vx::kDescriptorsKeptFree);
    QCOMPARE(s.log.events.size(), 1);
  }

  void clientsWaitingPastTheLimitAreToldThenAccepted_data() {
    QTest::addColumn<int>("late");
    QTest::newRow("one client waits") << 1;
    QTest::newRow("three arrive one at a time") << 3;
  }

  // Clients that arrive one at a time after the last descriptor went: the
  // first that waits brings the box, once; those after it bring none; all
  // are accepted, and what they sent read, once descriptors are free.
  void clientsWaitingPastTheLimitAreToldThenAccepted() {
    QFETCH(int, late);
    ListeningServer s;
    s.server.Open();
    std::vector<vx::UniqueFd> sockets = SocketsForLater(late);
    const Connection first = Connection::Connect(s.port);
    std::vector<Connection> waiting;
    {
      const LastDescriptorNext limit;
      QTRY_COMPARE(s.server.ActiveConnections(), 1);
      for (int i = 0; i < late; ++i) {
        waiting.push_back(ConnectWith(std::move(sockets[i]), s.port));
        waiting.back().Send("late " + QByteArray::number(i) + ";");
        QTRY_COMPARE(s.log.events.filter("box: "), QStringList{kAcceptFailedBox});
      }
      QVERIFY(vxtest::CpuTimeWhileIdle(300ms) < 100ms);
      QCOMPARE(s.log.events.filter("box: "), QStringList{kAcceptFailedBox});
      QCOMPARE(s.server.ActiveConnections(), 1);
    }
    QTRY_COMPARE(s.server.ActiveConnections(), 1 + late);
    QTRY_COMPARE(s.log.received.size(), late * qsizetype{7});
    for (int i = 0; i < late; ++i)
      QVERIFY(s.log.received.contains("late " + QByteArray::number(i)));
    QCOMPARE(s.log.events.filter("box: ").size(), 1);
  }

  // The box of a failed accept runs a loop that goes on accepting: accepts
  // that work and then fail again meanwhile open no second box inside it.
  void acceptFailureOpensOneBoxAtATime() {
    ListeningServer s;
    s.server.Open();
    std::vector<Connection> peers;
    for (int i = 0; i < 3; ++i) peers.push_back(Connection::Connect(s.port));
    int boxes = 0;
    int open = 0;
    int most = 0;
    auto limit = std::make_unique<vxtest::DescriptorsExhausted>();
    vx::SetExceptionSink([&](const vx::Exception&) {
      ++boxes;
      most = std::max(most, ++open);
      if (boxes == 1) {
        limit.reset();
        // Those kept free for the window, and one for the next client.
        limit = std::make_unique<vxtest::DescriptorsExhausted>(vx::kDescriptorsKeptFree + 1);
        QVERIFY(QTest::qWaitFor([&] { return s.server.ActiveConnections() == 1; }));
        QTest::qWait(500);  // the retries go on failing
      }
      --open;
    });
    QTRY_COMPARE(boxes, 1);
    QCOMPARE(s.server.ActiveConnections(), 1);
    limit.reset();
    QTRY_COMPARE(s.server.ActiveConnections(), 3);
    QCOMPARE(most, 1);
    QCOMPARE(boxes, 1);
  }
};

QTEST_GUILESS_MAIN(ServerEvents)
#include "tst_ServerEvents.moc"
