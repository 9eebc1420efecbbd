// SPDX-License-Identifier: MIT
// What a closed connection still had to send, finished in the background:
// every byte then an orderly end for a peer that reads, a reset for one that
// takes nothing for the stall bound or has not taken everything when the
// program ends, never an orderly end after a part.
#include <sys/socket.h>

#include <QTest>
#include <csignal>

#include "BackgroundSend.h"
#include "NetTestSupport.h"

using namespace std::chrono_literals;

namespace {

QByteArray Pattern(qsizetype size) {
  QByteArray data(size, '\0');
  for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>(i % 251);
  return data;
}

// A connection on 127.0.0.1: the program's end (non-blocking, to be handed
// over) and the peer's, whose receive buffer is kept small.
struct Pair {
  vx::UniqueFd ours;
  peer::Connection theirs;

  explicit Pair(int send_buffer = 0) {
    const peer::Listener listener;
    theirs = peer::Connection::Connect(listener.Port(), 4096);
    ours = vx::UniqueFd(listener.Accept().Release());
    if (send_buffer > 0) {
      ::setsockopt(ours.get(), SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    }
  }
};

using End = peer::Reader::End;

// Reads up to `block` bytes every `pause` on a thread of its own while the
// event loop runs here, until the program's end closes or resets, or for
// 20 s at most.
End ReadToTheEnd(int fd, QByteArray& arrived, int block = 64 * 1024,
                 std::chrono::milliseconds pause = 1ms) {
  peer::Reader reader(fd, block, pause);
  while (!reader.Finished()) QTest::qWait(5);
  const End end = reader.Wait();
  arrived += reader.Data();
  return end;
}

}  // namespace

class BackgroundSend : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { std::signal(SIGPIPE, SIG_DFL); }
  void cleanup() {
    vx::FinishBackgroundSends(0ms);
    vx::SetBackgroundSendBounds({});
  }

  void peerThatReadsGetsEveryByteThenAnOrderlyEnd_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("one byte") << 1;
    QTest::newRow("a last piece under 16 KiB") << 3 * 1024 * 1024 + 5000;
    QTest::newRow("whole 64 KiB blocks") << 64 * 1024 * 48;
  }

  void peerThatReadsGetsEveryByteThenAnOrderlyEnd() {
    QFETCH(int, size);
    Pair pair;
    const QByteArray data = Pattern(size);
    vx::SendInBackground(std::move(pair.ours), data);
    QByteArray arrived;
    QCOMPARE(ReadToTheEnd(pair.theirs.fd(), arrived), End::Orderly);
    QCOMPARE(arrived.size(), data.size());
    QVERIFY(arrived == data);
  }

  void peerThatTakesNothingIsResetAfterTheStallBound() {
    vx::SetBackgroundSendBounds({.stall = 300ms, .peer_end = 30s});
    Pair pair;
    const QByteArray data = Pattern(8 * 1024 * 1024);
    vx::SendInBackground(std::move(pair.ours), data);
    QTRY_VERIFY_WITH_TIMEOUT(vx::BackgroundSends() == 0, 5000);
    QByteArray arrived;
    QCOMPARE(ReadToTheEnd(pair.theirs.fd(), arrived), End::Reset);
    QVERIFY(arrived.size() < data.size());
  }

  // No send succeeds for longer than the stall bound (the system's buffer
  // takes a new part only once a third of it, some 43 KB, is free: about
  // 0.9 s at this reader's pace), yet the peer reads all along.
  void steadyReaderGetsEverythingPastTheStallBound() {
    vx::SetBackgroundSendBounds({.stall = 400ms, .peer_end = 30s});
    Pair pair(64 * 1024);
    const QByteArray data = Pattern(256 * 1024);
    vx::SendInBackground(std::move(pair.ours), data);
    QByteArray arrived;
    QCOMPARE(ReadToTheEnd(pair.theirs.fd(), arrived, 1024, 20ms), End::Orderly);
    QVERIFY(arrived == data);
  }

  // At the end of the program: a peer that has not taken everything gets a
  // reset, one that has gets an orderly end.
  void endOfTheProgramResetsAPeerMissingBytes_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("taken");
    QTest::newRow("8 MB, none read") << 8 * 1024 * 1024 << false;
    QTest::newRow("1000 bytes, all read") << 1000 << true;
  }

  void endOfTheProgramResetsAPeerMissingBytes() {
    QFETCH(int, size);
    QFETCH(bool, taken);
    Pair pair;
    const QByteArray data = Pattern(size);
    vx::SendInBackground(std::move(pair.ours), data);
    QByteArray arrived;
    if (taken) {
      QTRY_COMPARE(arrived += pair.theirs.ReadAvailable(), data);
    }
    vx::FinishBackgroundSends(100ms);
    QCOMPARE(vx::BackgroundSends(), 0);
    const End end = ReadToTheEnd(pair.theirs.fd(), arrived);
    QCOMPARE(end, taken ? End::Orderly : End::Reset);
    QCOMPARE(arrived == data, taken);
  }
};

QTEST_GUILESS_MAIN(BackgroundSend)
#include "tst_BackgroundSend.moc"
