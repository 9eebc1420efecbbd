// SPDX-License-Identifier: MIT
// What a screen reader is told without being asked: the window's news lines
// in words written for listening, whatever has the focus, in the order they
// were written; paced so that speech keeps up, with at most one announcement
// waiting and the rest summed up; nothing while the user types.
#include <unistd.h>

#include <QAccessible>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <algorithm>

#include "FormFixture.h"
#include "News.h"
#include "Peer.h"

namespace {

QStringList Texts(const QSignalSpy& spy) {
  QStringList texts;
  for (const QList<QVariant>& call : spy) texts << call.at(0).toString();
  return texts;
}

// Every announcement in one text, told apart as joined lines are.
QString Heard(const QSignalSpy& spy) {
  return Texts(spy).join(QStringLiteral(". "));
}

// Waits until `count` announcements have been made.
bool WaitFor(const QSignalSpy& spy, qsizetype count) {
  return QTest::qWaitFor([&] { return spy.size() >= count; }, 30000);
}

// Waits until the announcements, joined, end with `text`.
bool WaitForEnd(const QSignalSpy& spy, const QString& text) {
  return QTest::qWaitFor([&] { return Heard(spy).endsWith(text); }, 30000);
}

// A block as the receive handler writes it: its log line and its news.
void Received(TForm1& form, const QByteArray& block, int client = News::kNoClient) {
  const QByteArray line = "<R> " + block;
  form.AppendReceived(
      std::string_view(line.constData(), static_cast<std::size_t>(line.size())),
      {.client = client, .bytes = std::string_view(block.constData(), std::size_t(block.size()))});
}

QList<Announcement*> Announcements(const TForm1& form) {
  return form.findChildren<Announcement*>();
}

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

class AnnounceTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { form = ShowForm(); }
  void cleanup() { form.reset(); }

  void spokenText_data();
  void spokenText();
  void clientNewsInOrder();
  void serverNewsInOrder();
  void clientsSendingTheSameAreToldApart();
  void errorLineIsNews();
  void linesThatComeWhileOneWaitsJoinIt();
  void floodIsSummedUp();
  void floodGoesOnCounted();
  void scanDuringAFloodIsCounted();
  void leastGapBetweenAnnouncements();
  void waitsWhileTheUserTypes();
  void eachAnnouncementKeepsItsText();
  void leaveIsAnnounced_data();
  void leaveIsAnnounced();

 private:
  std::unique_ptr<TForm1> form;
};

void AnnounceTest::spokenText_data() {
  using Kind = News::Kind;
  using Mode = codec::DisplayMode;
  QTest::addColumn<int>("kind");
  QTest::addColumn<int>("client");
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<int>("mode");
  QTest::addColumn<int>("number");  // the port, or the error code
  QTest::addColumn<QString>("spoken");
  const auto row = [](const char* name, Kind kind, int client, const QByteArray& bytes, Mode mode,
                      int number, const QString& spoken) {
    QTest::newRow(name) << int(kind) << client << bytes << int(mode) << number << spoken;
  };
  const int none = News::kNoClient;
  row("server open", Kind::ServerOpen, none, {}, Mode::Normal, 8000, "Server open on port 8000");
  row("server closed", Kind::ServerClosed, none, {}, Mode::Normal, 8000,
      "Server closed on port 8000");
  row("connected", Kind::Connected, none, {}, Mode::Normal, 40497,
      "Connected to 127.0.0.1 port 40497");
  row("accepted", Kind::Accepted, 2, {}, Mode::Normal, 0, "Client 2 connected");
  row("client disconnected", Kind::Disconnected, none, {}, Mode::Normal, 0, "Disconnected");
  row("accepted client left", Kind::Disconnected, 2, {}, Mode::Normal, 0, "Client 2 left");
  row("error with the system's words", Kind::Error, none, {}, Mode::Normal, ECONNREFUSED,
      "Connect error: Connection refused");
  row("error of a client", Kind::Error, 1, {}, Mode::Normal, ECONNRESET,
      "Client 1: Connect error: Connection reset by peer");
  row("error without a code", Kind::Error, none, {}, Mode::Normal, 0, "Connect error");
  row("normal: line end is not said", Kind::Received, none, "220 ready\r\n", Mode::Normal, 0,
      "220 ready");
  row("normal: line ends are pauses", Kind::Received, none, "150 here\r\nfile-a.txt\r\n\r\nend",
      Mode::Normal, 0, "150 here, file-a.txt, end");
  row("server mode names the client", Kind::Received, 1, "same", Mode::Normal, 0, "Client 1: same");
  row("text mode: line ends", Kind::Received, none, "a\rb\nc", Mode::Text, 0, "a, b, c");
  row("control bytes counted", Kind::Received, none,
      QByteArray("ab\x01\x02\x1B"
                 "cd",
                 7),
      Mode::Normal, 0, "ab, 3 control bytes, cd");
  row("one control byte", Kind::Received, none, QByteArray("\x07", 1), Mode::Normal, 0,
      "1 control byte");
  row("tabs and spaces are one space", Kind::Received, none, "a \t b\t", Mode::Normal, 0, "a b");
  row("normal: high bytes are not text", Kind::Received, none, "x\xE3\x81\x82y", Mode::Normal, 0,
      "x, 3 bytes not text, y");
  row("text mode: UTF-8 is text", Kind::Received, none, "x\xE3\x81\x82y", Mode::Text, 0,
      QString::fromUtf8("x\xE3\x81\x82y"));
  row("text mode: ill-formed UTF-8", Kind::Received, none, "x\xFF\xFEy", Mode::Text, 0,
      "x, 2 bytes not text, y");
  row("text mode ends at a zero byte", Kind::Received, none, QByteArray("ab\0cd", 5), Mode::Text, 0,
      "ab");
  row("normal: a zero byte is a control byte", Kind::Received, none, QByteArray("ab\0cd", 5),
      Mode::Normal, 0, "ab, 1 control byte, cd");
  row("empty block", Kind::Received, none, "", Mode::Normal, 0, "empty block");
  row("only a line end", Kind::Received, none, "\r\n", Mode::Normal, 0, "empty line");
  row("cut, with what is left", Kind::Received, none, QByteArray(kSpokenLimit + 250, 'w'),
      Mode::Normal, 0, QString(kSpokenLimit, u'w') + ", cut, 250 more bytes");
  row("cut: kilobytes left", Kind::Received, none, QByteArray(kSpokenLimit + 46'810, 'w'),
      Mode::Normal, 0, QString(kSpokenLimit, u'w') + ", cut, 47 kilobytes more");
  row("cut: megabytes left", Kind::Received, none, QByteArray(kSpokenLimit + 10'600'000, 'w'),
      Mode::Normal, 0, QString(kSpokenLimit, u'w') + ", cut, 11 megabytes more");
  row("not cut for line ends alone", Kind::Received, none,
      QByteArray(kSpokenLimit, 'w') + "\r\n\r\n", Mode::Normal, 0, QString(kSpokenLimit, u'w'));
  row("bin: count and text", Kind::Received, none, "GET / HTTP/1.0\r\n", Mode::Bin, 0,
      "16 bytes, all text");
  row("bin: part text", Kind::Received, none, QByteArray("\x01\x02ok", 4), Mode::Bin, 0,
      "4 bytes, 2 of them text");
  row("bin: no text", Kind::Received, none, QByteArray("\x00\xFF", 2), Mode::Bin, 0,
      "2 bytes, none of it text");
  row("bin: empty", Kind::Received, none, "", Mode::Bin, 0, "0 bytes");
}

void AnnounceTest::spokenText() {
  QFETCH(int, kind);
  QFETCH(int, client);
  QFETCH(QByteArray, bytes);
  QFETCH(int, mode);
  QFETCH(int, number);
  QFETCH(QString, spoken);
  News news{.kind = News::Kind(kind),
            .client = client,
            .bytes = std::string_view(bytes.constData(), std::size_t(bytes.size())),
            .mode = codec::DisplayMode(mode),
            .address = QStringLiteral("127.0.0.1"),
            .port = number,
            .label = QStringLiteral("Connect"),
            .code = number};
  QCOMPARE(SpokenText(news), spoken);
}

// Connected, a received line and Disconnected are told; the banner, the
// empty lines and the user's own "<L> " line are not.
void AnnounceTest::clientNewsInOrder() {
  QSignalSpy spy(form->Announcer, &LogAnnouncer::Announced);
  peer::Listener listener;
  peer::Connection conn = ConnectClient(*form, listener);
  QVERIFY(conn.IsOpen());
  const QStringList lines = LogLines(*form);
  form->Edit->setText(QStringLiteral("HELO"));
  form->ButtonSend->click();
  QCOMPARE(Receive(conn, 4), QByteArray("HELO"));
  conn.Send("220 ready\r\n");
  QTRY_VERIFY(LogLines(*form).size() > lines.size() + 1);
  conn.Close();
  QVERIFY(WaitForEnd(spy, QStringLiteral("Disconnected")));
  QTest::qWait(LogAnnouncer::kLeastGap + 300);
  QCOMPARE(Heard(spy), QStringLiteral("Connected to 127.0.0.1 port %1. 220 ready. Disconnected")
                           .arg(listener.Port()));
}

// The accepted client is told after the focus has moved to the send line, so
// that what a screen reader says of the focus does not come after it.
void AnnounceTest::serverNewsInOrder() {
  QSignalSpy spy(form->Announcer, &LogAnnouncer::Announced);
  QWidget* focusWhenAccepted = nullptr;
  connect(form->Announcer, &LogAnnouncer::Announced, this, [&](const QString& text) {
    if (text.contains(QStringLiteral("connected"))) focusWhenAccepted = QApplication::focusWidget();
  });
  peer::Listener probe;
  const int port = probe.Port();
  probe.Close();
  OpenServer(*form, port);
  peer::Connection client = peer::Connection::Connect(static_cast<std::uint16_t>(port));
  QTRY_VERIFY(form->ButtonSend->isEnabled());
  client.Close();
  QTRY_VERIFY(LogLines(*form).join(u'\n').contains(QStringLiteral("Disconnected")));
  form->ButtonConnect->click();
  const QString heard = QStringLiteral(
                            "Server open on port %1. Client 0 connected. Client 0 left. "
                            "Server closed on port %1")
                            .arg(port);
  QVERIFY2(WaitForEnd(spy, QStringLiteral("Server closed on port %1").arg(port)),
           qPrintable(Heard(spy)));
  QCOMPARE(Heard(spy), heard);
  QCOMPARE(focusWhenAccepted, form->Edit);
}

// Three clients send the same text at once: each is heard with its number.
void AnnounceTest::clientsSendingTheSameAreToldApart() {
  QSignalSpy spy(form->Announcer, &LogAnnouncer::Announced);
  peer::Listener probe;
  const int port = probe.Port();
  probe.Close();
  OpenServer(*form, port);
  std::vector<peer::Connection> clients;
  for (int n = 0; n < 3; ++n) {
    clients.push_back(peer::Connection::Connect(static_cast<std::uint16_t>(port)));
    QTRY_COMPARE(LogLines(*form).filter(QStringLiteral("Accepted: ")).size(), n + 1);
  }
  QVERIFY2(WaitForEnd(spy, QStringLiteral("Client 2 connected")), qPrintable(Heard(spy)));
  for (int n = 0; n < 3; ++n) {
    clients[std::size_t(n)].Send("same\r\n");
    QTRY_COMPARE(LogLines(*form).filter(QStringLiteral("<R> same")).size(), n + 1);
  }
  QVERIFY2(WaitForEnd(spy, QStringLiteral("Client 2: same")), qPrintable(Heard(spy)));
  QVERIFY2(Heard(spy).endsWith(QStringLiteral("Client 0: same. Client 1: same. Client 2: same")),
           qPrintable(Heard(spy)));
}

void AnnounceTest::errorLineIsNews() {
  QSignalSpy spy(form->Announcer, &LogAnnouncer::Announced);
  peer::Listener listener;
  const int port = listener.Port();
  listener.Close();
  form->EditPort->setText(QString::number(port));
  form->ButtonConnect->click();
  QVERIFY(WaitFor(spy, 1));
  QCOMPARE(Texts(spy), QStringList{QStringLiteral("Connect error: Connection refused")});
}

// An answer in three blocks that come while the first announcement is
// spoken is heard whole, in one announcement behind it.
void AnnounceTest::linesThatComeWhileOneWaitsJoinIt() {
  QSignalSpy spy(form->Announcer, &LogAnnouncer::Announced);
  Received(*form, "first\r\n");
  QVERIFY(WaitFor(spy, 1));
  Received(*form, "150 here it comes\r\n");
  Received(*form, "file-a.txt\r\n");
  Received(*form, "226 done\r\n");
  QVERIFY(WaitFor(spy, 2));
  QTest::qWait(LogAnnouncer::kLeastGap + 300);
  QCOMPARE(Texts(spy), (QStringList{QStringLiteral("first"),
                                    QStringLiteral("150 here it comes. file-a.txt. 226 done")}));
}

// 2,000 received lines: the first is read, then one summary says how many
// were not; together they count every line.
void AnnounceTest::floodIsSummedUp() {
  QSignalSpy spy(form->Announcer, &LogAnnouncer::Announced);
  constexpr int kLines = 2000;
  Received(*form, "line 0");
  QVERIFY(WaitFor(spy, 1));
  for (int n = 1; n < kLines; ++n) Received(*form, "line " + QByteArray::number(n));
  QVERIFY(
      QTest::qWaitFor([&] { return Heard(spy).contains(QStringLiteral("more lines")); }, 30000));
  QTest::qWait(LogAnnouncer::kLeastGap + 300);
  QCOMPARE(Texts(spy), (QStringList{QStringLiteral("line 0"), QStringLiteral("1,999 more lines")}));
}

// While a flood goes on, a line that comes during its summary is counted
// for the next one, not read out; once speech has caught up, lines are read.
void AnnounceTest::floodGoesOnCounted() {
  QSignalSpy spy(form->Announcer, &LogAnnouncer::Announced);
  for (int n = 0; n < 5; ++n)
    Received(*form, "line " + QByteArray::number(n) + " " + QByteArray(40, 'x'));
  QVERIFY(WaitFor(spy, 1));
  Received(*form, "late line");
  form->AppendNews(QStringLiteral("Disconnected: 127.0.0.1:1"), {.kind = News::Kind::Disconnected});
  QVERIFY(WaitFor(spy, 2));
  QTest::qWait(LogAnnouncer::SpeakingTime(Texts(spy).back()) + 300);
  Received(*form, "fresh line");
  QVERIFY(WaitFor(spy, 3));
  QCOMPARE(Texts(spy),
           (QStringList{QStringLiteral("5 more lines"), QStringLiteral("1 more line. Disconnected"),
                        QStringLiteral("fresh line")}));
}

// The thousands of clients of a port scanner that come during a flood are
// named up to kTailNews and counted past them: the summary stays short.
void AnnounceTest::scanDuringAFloodIsCounted() {
  QSignalSpy spy(form->Announcer, &LogAnnouncer::Announced);
  for (int n = 0; n < 5; ++n)
    Received(*form, "line " + QByteArray::number(n) + " " + QByteArray(40, 'x'));
  QVERIFY(WaitFor(spy, 1));
  Received(*form, "late line");
  for (int n = 1; n <= 1000; ++n) {
    form->AppendNews(QStringLiteral("Accepted: 127.0.0.1:1"),
                     {.kind = News::Kind::Accepted, .client = n});
  }
  QVERIFY(WaitFor(spy, 2));
  QCOMPARE(Texts(spy).back(), QStringLiteral("1 more line. Client 1 connected. Client 2 connected. "
                                             "Client 3 connected. 997 more events"));
}

// However short the words, announcements come at least kLeastGap apart, so
// that a screen reader that is a little behind still says each one.
void AnnounceTest::leastGapBetweenAnnouncements() {
  QSignalSpy spy(form->Announcer, &LogAnnouncer::Announced);
  QElapsedTimer sinceFirst;
  qint64 gap = -1;
  connect(form->Announcer, &LogAnnouncer::Announced, this, [&] {
    if (sinceFirst.isValid()) gap = sinceFirst.elapsed();
    sinceFirst.start();
  });
  QVERIFY(LogAnnouncer::SpeakingTime(QStringLiteral("b")) < LogAnnouncer::kLeastGap);
  Received(*form, "a");
  QVERIFY(WaitFor(spy, 1));
  Received(*form, "b");
  QVERIFY(WaitFor(spy, 2));
  QVERIFY2(gap >= LogAnnouncer::kLeastGap, qPrintable(QString::number(gap)));
}

// A line that comes while the user types waits until the keys stop.
void AnnounceTest::waitsWhileTheUserTypes() {
  QSignalSpy spy(form->Announcer, &LogAnnouncer::Announced);
  form->Edit->setFocus();
  QTest::keyClick(form->Edit, Qt::Key_A);
  Received(*form, "reply");
  for (int n = 0; n < 6; ++n) {
    QTest::qWait(LogAnnouncer::kUserHold / 5);
    QCOMPARE(spy.size(), 0);
    QTest::keyClick(form->Edit, Qt::Key_B);
  }
  QVERIFY(WaitFor(spy, 1));
  QCOMPARE(Texts(spy), QStringList{QStringLiteral("reply")});
}

// Each announcement is a notification of its own that appears with its
// words as its name and keeps them, so that a screen reader that gets to
// the first one late still reads the first one's words.
void AnnounceTest::eachAnnouncementKeepsItsText() {
  QSignalSpy spy(form->Announcer, &LogAnnouncer::Announced);
  Received(*form, "150 here it comes");
  QVERIFY(WaitFor(spy, 1));
  Received(*form, "file-a.txt");
  QVERIFY(WaitFor(spy, 2));
  const QList<Announcement*> shown = Announcements(*form);
  QCOMPARE(shown.size(), 2);
  QStringList names;
  for (Announcement* announcement : shown) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(announcement);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Notification);
    names << accessible->text(QAccessible::Name);
    QVERIFY(announcement->isVisible());
    QVERIFY(announcement->width() <= 1 && announcement->height() <= 1);
    QCOMPARE(announcement->focusPolicy(), Qt::NoFocus);
  }
  names.sort();
  QCOMPARE(names, (QStringList{QStringLiteral("150 here it comes"), QStringLiteral("file-a.txt")}));
}

// A peer that leaves is news in both modes: the Disconnected line a leave
// writes is announced to screen readers, whichever end the window is.
void AnnounceTest::leaveIsAnnounced_data() {
  QTest::addColumn<bool>("serverMode");
  QTest::newRow("client mode: the server closes") << false;
  QTest::newRow("server mode: an accepted client closes") << true;
}

// Once the news of the opening has been told and the announcer has gone
// quiet, the peer closes: one more announcement must follow the
// Disconnected line. Its words are the announcer's business.
void AnnounceTest::leaveIsAnnounced() {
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

QTEST_MAIN(AnnounceTest)
#include "tst_announce.moc"
