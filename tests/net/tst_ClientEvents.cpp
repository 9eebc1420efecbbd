// SPDX-License-Identifier: MIT
// The client component's events: which ones come, in what order, and inside
// which call, for each way a connection attempt or a connection can end.
#include <netdb.h>

#include <QRegularExpression>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include "Lookup.h"
#include "NetTestSupport.h"

using namespace std::chrono_literals;
using vxtest::ErrorOf;
using vxtest::EventLog;

namespace {

// Waits until every lookup has posted its result, then delivers what was
// posted; false when a lookup is still running after 10 s.
bool LookupsDelivered() {
  // A count of zero means posted, not delivered, so the results may still be queued when the wait
  // ends; hence the explicit delivery after it.
  if (!QTest::qWaitFor([] { return vx::LookupsInFlight() == 0; }, 10000)) return false;
  QCoreApplication::sendPostedEvents();
  return true;
}

QString Loopback(std::uint16_t port) {
  return "127.0.0.1:" + QString::number(port);
}

// A client connected to a listener of the test, with the peer's end at hand.
struct ConnectedClient {
  peer::Listener listener;
  // Declared before the client and so destroyed after it, because the client's handlers point into
  // the log.
  EventLog log;
  vx::TClientSocket client;
  peer::Connection peer;

  ConnectedClient() { log.Watch(client); }

  // Opens and waits for the connect event.
  bool Establish(const QString& host = "127.0.0.1") {
    client.SetHost(host);
    client.SetPort(listener.Port());
    client.Open();
    // Waits for whichever event comes first, so a failed attempt ends the wait too; the comparison
    // at the end then returns false.
    if (!QTest::qWaitFor([this] { return !log.events.isEmpty(); })) return false;
    peer = listener.AcceptWithin();
    return log.events == QStringList{ConnectLine()};
  }

  QString ConnectLine() const { return "connect " + Loopback(listener.Port()) + " active=1"; }
};

}  // namespace

// Each private slot below is one test, and a slot ending in _data supplies the rows for the slot
// of the same name. Calls are wrapped in Inside, so a line with a prefix such as "close: " was
// raised before that call returned, and a line without one came from the event loop. Comparing the
// whole list checks order and absence of extra events together.
class ClientEvents : public QObject {
  Q_OBJECT

 private slots:
  // With the default action, a write to a closed connection that raises SIGPIPE ends the program,
  // so the failing sends below also check that the signal is not raised.
  void initTestCase() { std::signal(SIGPIPE, SIG_DFL); }

  void attemptSucceeds() {
    ConnectedClient c;
    c.client.SetHost("127.0.0.1");
    c.client.SetPort(c.listener.Port());
    c.log.Inside("open", [&] { c.client.Open(); });
    // Open only starts the attempt. No event has come and the client is not active until the loop
    // runs, so the connect line carries no "open: " prefix.
    QVERIFY(c.log.events.isEmpty());
    QVERIFY(!c.client.Active());
    QTRY_COMPARE(c.log.events, QStringList{c.ConnectLine()});
    c.peer = c.listener.AcceptWithin();
    QVERIFY(c.client.Active());
    vx::TCustomWinSocket* socket = c.client.Socket();
    QVERIFY(socket->Connected());
    QCOMPARE(socket->LocalAddress(), QStringLiteral("127.0.0.1"));
    // The peer sees our local port as its remote port, which ties the socket to this very
    // connection.
    QCOMPARE(socket->LocalPort(), int{c.peer.RemotePort()});
  }

  void attemptRefusedGivesOneConnectError() {
    peer::RefusingPort closed;
    EventLog log;
    vx::TClientSocket client;
    log.Watch(client);
    // Counted after the client exists and before Open, so an equal count at the end shows that the
    // failed attempt left no descriptor behind.
    const int descriptors = probe::OpenDescriptors();
    client.SetHost("127.0.0.1");
    client.SetPort(closed.Port());
    log.Inside("open", [&] { client.Open(); });
    QTRY_COMPARE(log.events, QStringList{"error 3 " + QString::number(ECONNREFUSED)});
    // Keeps the loop running a little longer, so that a second event would be seen.
    QTest::qWait(50);
    QCOMPARE(log.events.size(), 1);
    QVERIFY(!client.Active());
    QCOMPARE(client.Socket()->LocalPort(), -1);
    QCOMPARE(probe::OpenDescriptors(), descriptors);
  }

  void emptyHostDisconnectsThenRaises() {
    EventLog log;
    vx::TClientSocket client;
    log.Watch(client);
    client.SetPort(1234);
    // ErrorOf goes outside Inside, because the exception passes through Inside, which clears the
    // call's name on the way. The disconnect is recorded before the raise, and with no connection
    // its address is empty and its port 0.
    const QString error = ErrorOf([&] { log.Inside("open", [&] { client.Open(); }); });
    QCOMPARE(error, QStringLiteral("アドレスが指定されていません"));
    QCOMPARE(log.events, QStringList{"open: disconnect :0 active=0"});
    QVERIFY(!client.Active());
  }

  void failedLookupDisconnectsThenShowsError() {
    EventLog log;
    vx::TClientSocket client;
    log.Watch(client);
    // The .invalid domain is reserved and has no addresses, so the lookup fails with or without a
    // network.
    client.SetHost("nonexistent.invalid");
    client.SetPort(1234);
    log.Inside("open", [&] { client.Open(); });
    QVERIFY(log.events.isEmpty());
    QTRY_COMPARE(log.events.size(), 2);
    QCOMPARE(log.events[0], QStringLiteral("disconnect :0 active=0"));
    // Whatever the resolver answers here, the box names the lookup, its text and its code.
    const auto match = QRegularExpression(R"(\((-?\d+)\)$)").match(log.events[1]);
    // Takes the code from the parentheses at the end of the message, so the expected text can be
    // built from what this system answered.
    QVERIFY2(match.hasMatch(), qPrintable(log.events[1]));
    const int code = match.captured(1).toInt();
    // The resolver's own codes are negative here and errno values positive, so the sign picks the
    // function that has the text.
    const char* text = code < 0 ? gai_strerror(code) : std::strerror(code);  // EAI_SYSTEM: errno
    QCOMPARE(log.events[1], "box: 'ASync Lookup' API でWindows ソケットエラー: " +
                                QString::fromLocal8Bit(text) + " (" + QString::number(code) + ")");
    QVERIFY(!client.Active());
  }

  void userCloseDisconnectsInsideTheCall() {
    ConnectedClient c;
    QVERIFY(c.Establish());
    c.log.Inside("close", [&] { c.client.Close(); });
    // The line already says active=0: the client has become inactive by the time its handler runs
    // inside Close.
    QCOMPARE(c.log.events,
             (QStringList{c.ConnectLine(),
                          "close: disconnect " + Loopback(c.listener.Port()) + " active=0"}));
    QVERIFY(!c.client.Active());
    QCOMPARE(c.client.Socket()->LocalPort(), -1);
    QTRY_VERIFY(c.peer.SawEnd());
  }

  void peerCloseDisconnects() {
    ConnectedClient c;
    QVERIFY(c.Establish());
    c.peer.Close();
    // Nothing is called on the client here; the loop notices the peer's end, so the line has no
    // prefix.
    QTRY_COMPARE(
        c.log.events,
        (QStringList{c.ConnectLine(), "disconnect " + Loopback(c.listener.Port()) + " active=0"}));
    QVERIFY(!c.client.Active());
    QVERIFY(!c.client.Socket()->Connected());
  }

  // A reset found by the event loop gives an error of kind 4 and no disconnect. The client stays
  // active and connected, although its descriptor is closed, until Close is called.
  void resetGivesDisconnectErrorAndNothingMore() {
    ConnectedClient c;
    QVERIFY(c.Establish());
    // Taken while both ends are open, since both are gone after the reset.
    const int descriptors = probe::OpenDescriptors();
    c.peer.Reset();
    const QStringList expected{c.ConnectLine(), "error 4 " + QString::number(ECONNRESET)};
    QTRY_COMPARE(c.log.events, expected);
    QVERIFY(c.client.Active());
    QVERIFY(c.client.Socket()->Connected());
    // The dead connection's descriptor is closed at once, the peer's too.
    QCOMPARE(probe::OpenDescriptors(), descriptors - 2);
    // A dead socket still being watched would be ready all the time and keep the loop spinning; at
    // most a third of the waiting time may be spent as CPU time.
    QVERIFY(vxtest::CpuTimeWhileIdle(300ms) < 100ms);
    QCOMPARE(c.log.events, expected);
    // Closing it later still gives the disconnect event with the peer's
    // address, and no error box.
    c.log.Inside("close", [&] { c.client.Close(); });
    QCOMPARE(c.log.events.last(), "close: disconnect " + Loopback(c.listener.Port()) + " active=0");
    QCOMPARE(c.log.events.size(), 3);
  }

  void failedReceiveGivesErrorThenDisconnectInsideTheCall() {
    ConnectedClient c;
    QVERIFY(c.Establish());
    c.peer.Reset();  // on loopback the reset has arrived when this returns
    char buffer[16];
    // The loop does not run between the reset and this call, so the receive itself meets the
    // error. Unlike a reset found by the loop, this one disconnects at once, and both events come
    // before the -1 is returned.
    const int got = c.log.Inside(
        "receive", [&] { return c.client.Socket()->ReceiveBuf(buffer, sizeof buffer); });
    QCOMPARE(got, -1);
    QCOMPARE(c.log.events,
             (QStringList{c.ConnectLine(), "receive: error 2 " + QString::number(ECONNRESET),
                          "receive: disconnect " + Loopback(c.listener.Port()) + " active=0"}));
    QVERIFY(!c.client.Active());
    QTest::qWait(50);
    QCOMPARE(c.log.events.size(), 3);
  }

  void failedSendGivesErrorThenDisconnectInsideTheCall() {
    ConnectedClient c;
    QVERIFY(c.Establish());
    c.peer.Close();
    // The first send reaches a closed peer, whose reset makes a later one fail.
    int result = 0;
    // How many sends succeed before the reset arrives depends on timing, so it tries up to ten
    // times and stops at the first negative result.
    for (int i = 0; i < 10 && result >= 0; ++i) {
      result = c.log.Inside("send", [&] { return c.client.Socket()->SendBuf("x", 1); });
    }
    QCOMPARE(result, -1);
    QCOMPARE(c.log.events.size(), 3);
    // On Linux 32 is EPIPE and 104 is ECONNRESET; which one comes depends on how the reset was
    // noticed.
    QVERIFY2(QRegularExpression("^send: error 1 (32|104)$").match(c.log.events[1]).hasMatch(),
             qPrintable(c.log.events[1]));
    QCOMPARE(c.log.events[2], "send: disconnect " + Loopback(c.listener.Port()) + " active=0");
    QVERIFY(!c.client.Active());
    // Once disconnected, a send returns 0 and not -1.
    QCOMPARE(c.client.Socket()->SendBuf("x", 1), 0);
  }

  void errorCodeLeftSetIsRaisedFromTheLoop() {
    peer::RefusingPort closed;
    EventLog log;
    // The handler now leaves the code set, which makes the component raise it after the event.
    // Open has long returned by then, so the exception has no caller to reach and ends in the
    // error box.
    log.clear_codes = false;
    vx::TClientSocket client;
    log.Watch(client);
    client.SetHost("127.0.0.1");
    client.SetPort(closed.Port());
    client.Open();
    const QString code = QString::number(ECONNREFUSED);
    QTRY_COMPARE(log.events, (QStringList{"error 3 " + code, "box: 非同期ソケットエラー " + code}));
  }

  void errorCodeLeftSetIsRaisedOutOfSendAfterTheDisconnect() {
    ConnectedClient c;
    QVERIFY(c.Establish());
    c.log.clear_codes = false;
    c.peer.Close();
    QString error;
    // The disconnect happens before the exception leaves SendBuf, so Active turns false in the
    // round that raises and error keeps that round's message; earlier rounds leave "no error".
    for (int i = 0; i < 10 && c.client.Active(); ++i) {
      error = ErrorOf([&] { c.log.Inside("send", [&] { c.client.Socket()->SendBuf("x", 1); }); });
    }
    QVERIFY2(QRegularExpression("^非同期ソケットエラー (32|104)$").match(error).hasMatch(),
             qPrintable(error));
    // Connect, error and disconnect, with no box line, because the exception went to the caller.
    QCOMPARE(c.log.events.size(), 3);
    QCOMPARE(c.log.events[2], "send: disconnect " + Loopback(c.listener.Port()) + " active=0");
  }

  void newAttemptSupersedesPendingOne_data() {
    QTest::addColumn<QString>("firstHost");
    QTest::addColumn<bool>("firstListens");
    QTest::addColumn<QString>("secondHost");
    QTest::newRow("first to a refused port") << "127.0.0.1" << false << "127.0.0.1";
    QTest::newRow("first to a listening port") << "127.0.0.1" << true << "127.0.0.1";
    QTest::newRow("first lookup fails") << "nonexistent.invalid" << false << "127.0.0.1";
    // The first result is likely to come back before the second's.
    QTest::newRow("first lookup fails at once, second reads the hosts file")
        << QString::fromUtf8("bad\0name", 8) << false << "localhost";
  }

  void newAttemptSupersedesPendingOne() {
    QFETCH(QString, firstHost);
    QFETCH(bool, firstListens);
    QFETCH(QString, secondHost);
    peer::Listener first;
    peer::RefusingPort closed;
    ConnectedClient c;
    // Taken with both listeners already open, so the two extra descriptors at the end belong to
    // the second connection alone.
    const int descriptors = probe::OpenDescriptors();
    c.client.SetHost(firstHost);
    c.client.SetPort(firstListens ? first.Port() : closed.Port());
    c.client.Open();
    // Host and port can be changed here because a pending attempt does not make the client active.
    // The second Open then replaces the first, and Establish requires the connect line to be the
    // only event.
    QVERIFY(c.Establish(secondHost));
    QVERIFY(LookupsDelivered());  // the first one's result came back and was ignored
    QCOMPARE(c.log.events, QStringList{c.ConnectLine()});
    // A zero wait is enough after the lookups are delivered: the first listener must have no
    // connection from the replaced attempt.
    QVERIFY(!first.AcceptWithin(0).IsOpen());
    QCOMPARE(probe::OpenDescriptors(), descriptors + 2);  // our socket and the peer's
  }

  void destroyingWithPendingLookupReportsNothing_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("address") << "127.0.0.1";
    QTest::newRow("name that does not resolve") << "nonexistent.invalid";
  }

  void destroyingWithPendingLookupReportsNothing() {
    QFETCH(QString, host);
    peer::Listener listener;
    EventLog log;
    const int descriptors = probe::OpenDescriptors();
    // Held by pointer so that the test can destroy the client while the log is still there to
    // record stray events.
    auto client = std::make_unique<vx::TClientSocket>();
    log.Watch(*client);
    client->SetHost(host);
    client->SetPort(listener.Port());
    client->Open();
    // Destroyed before the loop has run, so the lookup's result cannot have been delivered yet.
    client.reset();
    QVERIFY(LookupsDelivered());  // the lookup finishes after its component is gone
    QVERIFY(log.events.isEmpty());
    QCOMPARE(probe::OpenDescriptors(), descriptors);
  }

  void destroyingConnectedClientClosesWithoutEvents() {
    peer::Listener listener;
    EventLog log;
    auto client = std::make_unique<vx::TClientSocket>();
    log.Watch(*client);
    client->SetHost("127.0.0.1");
    client->SetPort(listener.Port());
    client->Open();
    QTRY_COMPARE(log.events.size(), 1);
    peer::Connection peer = listener.AcceptWithin();
    client.reset();
    // The destructor closes the connection, as the peer sees below, but gives no disconnect event,
    // unlike Close.
    QCOMPARE(log.events.size(), 1);
    QTRY_VERIFY(peer.SawEnd());
  }

  void settingActiveToItsValueDoesNothing() {
    ConnectedClient c;
    QVERIFY(c.Establish());
    const int port = c.client.Socket()->LocalPort();
    c.client.Open();
    c.client.SetActive(true);
    QTest::qWait(50);
    QCOMPARE(c.log.events, QStringList{c.ConnectLine()});
    // An unchanged local port shows that the connection was kept and not replaced by a new one.
    QCOMPARE(c.client.Socket()->LocalPort(), port);
    c.client.Close();
    c.client.Close();
    c.client.SetActive(false);
    // The connect and one disconnect: closing an inactive client adds nothing.
    QCOMPARE(c.log.events.size(), 2);
  }

  void settingsAreRefusedWhileActive() {
    ConnectedClient c;
    QVERIFY(c.Establish());
    const QString in_use = QStringLiteral("使用中のソケットの値は変更できません");
    // The refused setters raise and leave the old values in place, as the last two checks show.
    QCOMPARE(ErrorOf([&] { c.client.SetHost("example.invalid"); }), in_use);
    QCOMPARE(ErrorOf([&] { c.client.SetPort(1); }), in_use);
    QCOMPARE(c.client.Host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(c.client.Port(), int{c.listener.Port()});
  }

  void hostIsStoredUnchanged() {
    vx::TClientSocket client;
    client.SetHost("  127.0.0.1 ");
    QCOMPARE(client.Host(), QStringLiteral("  127.0.0.1 "));
  }

  void portIsUsedModulo65536_data() {
    QTest::addColumn<int>("offset");
    QTest::newRow("p + 65536") << 65536;
    QTest::newRow("p + 3 * 65536") << 3 * 65536;
    QTest::newRow("p - 65536 (negative)") << -65536;
  }

  void portIsUsedModulo65536() {
    QFETCH(int, offset);
    ConnectedClient c;
    c.client.SetHost("127.0.0.1");
    // With a listener on 40000 the settings are 105536, 236608 and -25536, and each reaches port
    // 40000. The connect line shows the real port, while Port still returns the setting as given.
    const int setting = c.listener.Port() + offset;
    c.client.SetPort(setting);
    c.client.Open();
    QTRY_COMPARE(c.log.events, QStringList{c.ConnectLine()});
    QCOMPARE(c.client.Port(), setting);
  }

  void noNewSocketIsRaised() {
    EventLog log;
    vx::TClientSocket client;
    log.Watch(client);
    client.SetHost("127.0.0.1");
    client.SetPort(1234);
    QString error;
    {
      // The inner scope ends the shortage before the checks run, so they do not work without
      // descriptors themselves.
      vxtest::DescriptorsExhausted exhausted;
      error = ErrorOf([&] { client.Open(); });
    }
    QCOMPARE(error, QStringLiteral("新しいソケットを作成できません"));
    // No disconnect comes before this error, in contrast to the empty host.
    QVERIFY(log.events.isEmpty());
    QVERIFY(!client.Active());
  }
};

// Runs the slots with an event loop but without a display.
QTEST_GUILESS_MAIN(ClientEvents)
#include "tst_ClientEvents.moc"
