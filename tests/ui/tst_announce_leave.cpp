// SPDX-License-Identifier: MIT
// A peer that leaves is news in both modes: the Disconnected line a leave
// writes is announced to screen readers, whichever end the window is.
#include <QSignalSpy>
#include <algorithm>

#include "FormFixture.h"
#include "Peer.h"

namespace {

// Opens the window's side of a connection in the mode of `serverMode` and
// returns the peer's end, empty when no connection was made.
peer::Connection OpenConversation(TForm1& form, bool serverMode) {
  peer::Listener listener;
  if (!serverMode) return ConnectClient(form, listener);
  const int port = listener.Port();
  listener.Close();
  OpenServer(form, port);
  peer::Connection client = peer::Connection::Connect(static_cast<std::uint16_t>(port));
  if (!QTest::qWaitFor([&] { return form.ButtonSend->isEnabled(); })) return {};
  return client;
}

bool HasDisconnectedLine(const TForm1& form) {
  const QStringList lines = LogLines(form);
  return std::any_of(lines.begin(), lines.end(), [](const QString& line) {
    return line.startsWith(QStringLiteral("Disconnected: "));
  });
}

}  // namespace

class AnnounceLeaveTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { form = ShowForm(); }
  void cleanup() { form.reset(); }

  void leaveIsAnnounced_data();
  void leaveIsAnnounced();

 private:
  std::unique_ptr<TForm1> form;
};

void AnnounceLeaveTest::leaveIsAnnounced_data() {
  QTest::addColumn<bool>("serverMode");
  QTest::newRow("client mode: the server closes") << false;
  QTest::newRow("server mode: an accepted client closes") << true;
}

// Once the news of the opening has been told and the announcer has gone
// quiet, the peer closes: one more announcement must follow the
// Disconnected line. Its words are the announcer's business.
void AnnounceLeaveTest::leaveIsAnnounced() {
  QFETCH(bool, serverMode);
  QSignalSpy spy(form->Announcer, &LogAnnouncer::Announced);
  peer::Connection conn = OpenConversation(*form, serverMode);
  QVERIFY(conn.IsOpen());
  QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), 15000);
  QTest::qWait(LogAnnouncer::kLeastGap + 300);
  const qsizetype before = spy.size();
  conn.Close();
  QTRY_VERIFY_WITH_TIMEOUT(HasDisconnectedLine(*form), 15000);
  QTRY_VERIFY2_WITH_TIMEOUT(spy.size() > before, "the leave was not announced", 15000);
}

QTEST_MAIN(AnnounceLeaveTest)
#include "tst_announce_leave.moc"
