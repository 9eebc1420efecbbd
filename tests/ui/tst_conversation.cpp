// SPDX-License-Identifier: MIT
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <functional>
#include <string>
#include <thread>

#include "Codec.h"
#include "FormFixture.h"
#include "Peer.h"
#include "SocketComponents.h"

namespace {

// Drives the main window through its own controls against socket peers in the same process, and
// checks the log, the button states and the bytes that cross the connection. A case connects or
// opens a server, acts on one end, and waits with the QTRY macros where the result needs the event
// loop to turn. Log checks count back from the end through this helper: 0 is the last line, and a
// line already ended by a break leaves an empty one after it, so its text is found at 1. Counting
// back past the start gives an empty string.
QString Last(const TForm1& f, int back = 0) {
  const QStringList lines = LogLines(f);
  return lines.value(lines.size() - 1 - back);
}

}  // namespace

// Qt Test runs the private slots as test functions, so a new case must be declared there. A slot
// ending in _data supplies the rows for the function of the same name.
class ConversationTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test function and before each data row, so no case inherits the log, mode or
  // sockets of another.
  void init() { form = ShowForm(); }
  void cleanup() { form.reset(); }

  void clientConversation();
  void refusedConnect();
  void unresolvableHost();
  void emptyHost();
  void portNotInteger_data();
  void portNotInteger();
  void peerReset();
  void sendLineDecoding_data();
  void sendLineDecoding();
  void receivedBlockRendering_data();
  void receivedBlockRendering();
  void burstLargerThanAReadKeepsEveryByte();
  void serverOpenAndClose();
  void serverSendsByNumber();
  void lastClientLeavesSendStaysEnabled();
  void closingServerWritesOnlyClosedLine();
  void portAbove65535();
  void switchingModeWhileConnected();
  void displayModeChangeBetweenBlocks();
  void eventsDeliveredWhileBoxOpen();

 private:
  std::unique_ptr<TForm1> form;
};

void ConversationTest::clientConversation() {
  peer::Listener listener;
  peer::Connection conn = ConnectClient(*form, listener);
  QVERIFY(conn.IsOpen());
  // The peer's remote port is the window's local port, so the line reads from the window's end to
  // the listener's.
  const QString connected = QStringLiteral("Connected: 127.0.0.1:%1 -> 127.0.0.1:%2")
                                .arg(conn.RemotePort())
                                .arg(listener.Port());
  QCOMPARE(Last(*form, 1), connected);
  QCOMPARE(Last(*form), QString());
  QCOMPARE(form->ButtonConnect->text(), QStringLiteral("Dis&connect"));
  QVERIFY(!form->ButtonConnect->Default());
  QTRY_COMPARE(QApplication::focusWidget(), form->Edit);

  // The doubled backslashes make this nine typed characters, which go out as seven bytes: five
  // letters, a carriage return and a line feed. The echo keeps the typed form.
  form->Edit->setText(QStringLiteral("hello\\r\\n"));
  QTest::keyClick(form->Edit, Qt::Key_Return);
  QCOMPARE(Receive(conn, 7), QByteArray("hello\r\n"));
  QCOMPARE(Last(*form), QStringLiteral("<L> hello\\r\\n"));
  QCOMPARE(form->Edit->text(), QString());

  conn.Send("world\n");
  // The received line feed is shown as \n and also ends the log line, which is why the text is one
  // line back.
  QTRY_COMPARE(Last(*form, 1), QStringLiteral("<R> world\\n"));
  QCOMPARE(Last(*form), QString());

  conn.Close();
  // The caption is the signal waited for; the Disconnected line and the disabled Send button must
  // already be in place when it changes.
  QTRY_COMPARE(form->ButtonConnect->text(), QStringLiteral("&Connect"));
  QVERIFY(Last(*form, 1).startsWith(QStringLiteral("Disconnected: ")));
  QCOMPARE(Last(*form), QString());
  QVERIFY(!form->ButtonSend->isEnabled());
  QVERIFY(form->ButtonConnect->Default());
}

void ConversationTest::refusedConnect() {
  const peer::RefusingPort refusing;
  form->EditPort->setText(QString::number(refusing.Port()));
  form->ButtonConnect->click();
  QTRY_COMPARE(Last(*form), QStringLiteral("Error 111 Connect"));
  // Turns the event loop a little longer, so that a late Disconnected line after the error would
  // be caught.
  QTest::qWait(100);
  QCOMPARE(Last(*form), QStringLiteral("Error 111 Connect"));
  QVERIFY(!form->Memo->Text().contains(QStringLiteral("Disconnected")));
  QCOMPARE(form->ButtonConnect->text(), QStringLiteral("&Connect"));
  QVERIFY(!form->ButtonSend->isEnabled());
}

void ConversationTest::unresolvableHost() {
  BoxWatcher boxes;
  form->EditServer->setText(QStringLiteral("nonexistent.invalid"));
  form->ButtonConnect->click();
  // The lookup finishes asynchronously and depends on the system's resolver, hence the long
  // timeout. The watcher has to exist before the click, because the box is modal.
  QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 20000);
  QVERIFY2(
      boxes.texts[0].startsWith(QStringLiteral("'ASync Lookup' API でWindows ソケットエラー: ")),
      qPrintable(boxes.texts[0]));
  // The system's wording in the middle varies, so the message is pinned only by its beginning and
  // its closing parenthesis.
  QVERIFY(boxes.texts[0].endsWith(u')'));
  QCOMPARE(Last(*form, 1), QStringLiteral("Disconnected: :0"));
  QCOMPARE(Last(*form), QString());
  QCOMPARE(form->ButtonConnect->text(), QStringLiteral("&Connect"));
}

void ConversationTest::emptyHost() {
  BoxWatcher boxes;
  form->EditServer->setText(QString());
  form->ButtonConnect->click();
  // No waiting here: the error is raised inside the click, and the box has been shown and
  // dismissed by the time click() returns.
  QCOMPARE(boxes.texts, QStringList{QStringLiteral("アドレスが指定されていません.")});
  QCOMPARE(Last(*form, 1), QStringLiteral("Disconnected: :0"));
}

void ConversationTest::portNotInteger_data() {
  QTest::addColumn<bool>("server");
  QTest::newRow("client mode") << false;
  QTest::newRow("server mode") << true;
}

void ConversationTest::portNotInteger() {
  QFETCH(bool, server);
  BoxWatcher boxes;
  form->CheckMode->setChecked(server);
  form->EditPort->setText(QStringLiteral("12x"));
  // Taken after the mode and port are set, so the comparison covers just the click: a port that
  // does not parse must stop the attempt before anything is logged.
  const QString before = form->Memo->Text();
  form->ButtonConnect->click();
  QCOMPARE(boxes.texts, QStringList{QStringLiteral("'12x' は整数ではありません.")});
  QCOMPARE(form->Memo->Text(), before);
  QCOMPARE(form->ButtonConnect->text(), QStringLiteral("&Connect"));
}

void ConversationTest::peerReset() {
  peer::Listener listener;
  peer::Connection conn = ConnectClient(*form, listener);
  QVERIFY(conn.IsOpen());
  conn.Reset();
  // A reset differs from the orderly close in clientConversation: the error line comes last, and
  // the window keeps its connected caption and an enabled Send button.
  QTRY_COMPARE(Last(*form), QStringLiteral("Error 104 Disconnect"));
  QCOMPARE(form->ButtonConnect->text(), QStringLiteral("Dis&connect"));
  QVERIFY(form->ButtonSend->isEnabled());
}

// A typed line, the bytes the peer receives, the echo in the log.
void ConversationTest::sendLineDecoding_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<QByteArray>("sent");
  // The explicit length is needed because the array would otherwise end at the zero byte. Typed \0
  // becomes that byte and \x41 becomes A, giving five bytes.
  QTest::newRow("escapes") << "a\\0b\\x41\\t" << QByteArray("a\0bA\t", 5);
  QTest::newRow("non-ASCII goes as UTF-8") << "é日" << QByteArray("\xC3\xA9\xE6\x97\xA5");
  QTest::newRow("empty line sends zero bytes") << "" << QByteArray();
  // An incomplete escape drops the whole line, not just its tail: abc is not sent either, though
  // the line is still echoed and the field cleared.
  QTest::newRow("trailing backslash sends nothing") << "abc\\" << QByteArray();
  QTest::newRow("x with one digit at the end sends nothing") << "abc\\x7" << QByteArray();
  QTest::newRow("markup is sent as typed") << "<b>1</b>" << QByteArray("<b>1</b>");
}

void ConversationTest::sendLineDecoding() {
  QFETCH(QString, line);
  QFETCH(QByteArray, sent);
  peer::Listener listener;
  peer::Connection conn = ConnectClient(*form, listener);
  QVERIFY(conn.IsOpen());
  form->Edit->setText(line);
  form->ButtonSend->click();
  QCOMPARE(Last(*form), QStringLiteral("<L> ") + line);
  QCOMPARE(form->Edit->text(), QString());
  // A row that sends nothing has no bytes to wait for, so a marker follows each line. Receiving
  // exactly the expected bytes plus the marker proves that nothing extra went out; for "abc\" the
  // peer gets just "|".
  form->Edit->setText(QStringLiteral("|"));
  form->ButtonSend->click();
  QCOMPARE(Receive(conn, sent.size() + 1), sent + '|');
  conn.Close();
}

// Bytes the peer sends in one block, the mode, the log line.
void ConversationTest::receivedBlockRendering_data() {
  QTest::addColumn<QByteArray>("block");
  QTest::addColumn<QString>("radio");
  QTest::addColumn<QString>("line");
  QTest::newRow("bin") << QByteArray("abc") << "B"
                       << "<R> \\x61\\x62\\x63";
  QTest::newRow("text stops at zero") << QByteArray("AB\0CD", 5) << "T"
                                      << "<R> AB";
  QTest::newRow("text shows UTF-8") << QByteArray("\xE6\x97\xA5") << "T"
                                    << "<R> 日";
  QTest::newRow("text shows a broken byte as U+FFFD") << QByteArray("a\xFF") << "T"
                                                      << "<R> a\uFFFD";
  // A backslash is shown as it is, so in this mode a received tab and a received backslash
  // followed by t look the same.
  QTest::newRow("normal escapes") << QByteArray("\t\r\x7F\\") << "N"
                                  << "<R> \\t\\r\\x7F\\";
  QTest::newRow("markup stays text") << QByteArray("<b>x</b>") << "N"
                                     << "<R> <b>x</b>";
}

void ConversationTest::receivedBlockRendering() {
  QFETCH(QByteArray, block);
  QFETCH(QString, radio);
  QFETCH(QString, line);
  peer::Listener listener;
  peer::Connection conn = ConnectClient(*form, listener);
  QVERIFY(conn.IsOpen());
  (radio == "T"   ? form->RadioText
   : radio == "B" ? form->RadioBin
                  : form->RadioNormal)
      ->setChecked(true);
  conn.Send(block);
  // The block has no line feed, so its text stays on the last line instead of one back.
  QTRY_COMPARE(Last(*form), line);
  conn.Close();
}

// A burst larger than one read (1 MiB) is read over several turns of the
// event loop, and every byte arrives in order: its Bin lines, put together,
// are the burst.
void ConversationTest::burstLargerThanAReadKeepsEveryByte() {
  peer::Listener listener;
  peer::Connection conn = ConnectClient(*form, listener);
  QVERIFY(conn.IsOpen());
  form->RadioBin->setChecked(true);
  QByteArray burst(3 << 20, Qt::Uninitialized);
  // The second term shifts the pattern every 251 bytes. With the product alone it would repeat
  // every 256 bytes, and exchanged 1 MiB pieces would look identical; with the shift, bytes 1 MiB
  // apart differ by 81 or 82 modulo 256.
  for (qsizetype at = 0; at < burst.size(); ++at)
    burst[at] = static_cast<char>((at * 131 + at / 251) & 0xFF);
  const TrafficLogText& log = form->Memo->Content();
  // The empty line left after the Connected line, where the first received block will be written.
  const std::int64_t first = log.LineCount() - 1;
  // Sending has its own thread so that this one can keep the event loop turning and the window
  // reading. The thread uses conn and burst by reference, so both must outlive the join.
  std::thread sender([&] { conn.Send(burst); });
  // Counts bytes from line sizes without decoding. Bin mode writes four characters a byte after
  // the four of "<R> ", so a line of 12 characters holds (12 - 4) / 4 = 2 bytes.
  const auto arrived = [&] {
    std::size_t bytes = 0;
    for (std::int64_t line = first; line < log.LineCount(); ++line)
      bytes += log.LineSize(line) > 4 ? (log.LineSize(line) - 4) / 4 : 0;
    return bytes;
  };
  const bool all = QTest::qWaitFor([&] { return arrived() >= std::size_t(burst.size()); }, 60000);
  // Joined before the check because a failing QVERIFY returns from the function, and destroying a
  // thread that is still joinable terminates the program.
  sender.join();
  QVERIFY(all);
  std::string received;
  for (std::int64_t line = first; line < log.LineCount(); ++line) {
    const std::string_view text = log.Line(line);
    if (!text.starts_with("<R> ")) continue;
    // One line holds at most one read: 4 + 4 * 1048576 = 4194308 characters.
    QVERIFY(text.size() <= 4 + 4 * (std::size_t{1} << 20));
    received += codec::DecodeSendLine(text.substr(4)).value_or("?");
  }
  QVERIFY(received == burst.toStdString());
  conn.Close();
}

void ConversationTest::serverOpenAndClose() {
  const int port = peer::FreePort();
  OpenServer(*form, port);
  QCOMPARE(Last(*form), QStringLiteral("ServerOpen: Port=%1").arg(port));
  // The capital C tells the server caption from the client one, "Dis&connect".
  QCOMPARE(form->ButtonConnect->text(), QStringLiteral("Dis&Connect"));
  QVERIFY(!form->ButtonConnect->Default());
  QVERIFY(!form->ButtonSend->isEnabled());
  QSignalSpy pressed(form->ButtonConnect, &QPushButton::clicked);
  // Return in the edit field must not reach the connect button, or it would close the server just
  // opened.
  form->Edit->setFocus();
  QTest::keyClick(form->Edit, Qt::Key_Return);
  QCOMPARE(pressed.count(), 0);
  form->ButtonConnect->click();
  QCOMPARE(Last(*form), QStringLiteral("ServerClosed: Port=%1").arg(port));
  QCOMPARE(form->ButtonConnect->text(), QStringLiteral("&Connect"));
  QVERIFY(form->ButtonConnect->Default());
}

void ConversationTest::serverSendsByNumber() {
  const int port = peer::FreePort();
  OpenServer(*form, port);
  peer::Connection first = peer::Connection::TryConnect(port);
  // The first client must be accepted before the second connects, since the order of acceptance
  // decides their numbers, 0 and 1.
  QTRY_VERIFY(
      form->Memo->Text().contains(QStringLiteral("Accepted: 127.0.0.1:%1").arg(first.LocalPort())));
  peer::Connection second = peer::Connection::TryConnect(port);
  QTRY_COMPARE(Last(*form, 1), QStringLiteral("Accepted: 127.0.0.1:%1").arg(second.LocalPort()));
  QVERIFY(form->ButtonSend->isEnabled());
  QTRY_COMPARE(QApplication::focusWidget(), form->Edit);
  // A failed QCOMPARE in here returns from the lambda only; the failure is recorded and the test
  // carries on.
  const auto sendTo = [this](const char* number, const char* line) {
    form->EditNo->setText(QString::fromLatin1(number));
    form->Edit->setText(QString::fromLatin1(line));
    form->ButtonSend->click();
    QCOMPARE(Last(*form), QStringLiteral("<L> ") + QString::fromLatin1(line));
  };
  sendTo("$1", "two");
  sendTo("0", "one");
  // A number out of range or not a number reaches no client, yet the line is echoed as usual.
  sendTo("5", "none");
  sendTo("-1", "none");
  sendTo("x", "none");
  QCOMPARE(Receive(second, 3), QByteArray("two"));
  QCOMPARE(Receive(first, 3), QByteArray("one"));
  first.Close();
  QTRY_VERIFY(form->Memo->Text().contains(QStringLiteral("Disconnected: ")));
  // The second client moves from number 1 to 0 when the first leaves, so the count has to drop
  // before 0 is used again. A stray "none" sent to it earlier would arrive ahead of "moved".
  QTRY_COMPARE(form->ServerSocket->ActiveConnections(), 1);
  sendTo("0", "moved");
  QCOMPARE(Receive(second, 5), QByteArray("moved"));
  QCOMPARE(second.ReadAvailable(), QByteArray());
  second.Close();
}

void ConversationTest::lastClientLeavesSendStaysEnabled() {
  const int port = peer::FreePort();
  OpenServer(*form, port);
  peer::Connection client = peer::Connection::TryConnect(port);
  QTRY_VERIFY(form->ButtonSend->isEnabled());
  client.Close();
  QTRY_COMPARE(form->ServerSocket->ActiveConnections(), 0);
  QVERIFY(form->ButtonSend->isEnabled());
  form->Edit->setText(QStringLiteral("nobody"));
  form->ButtonSend->click();
  QCOMPARE(Last(*form), QStringLiteral("<L> nobody"));
}

void ConversationTest::closingServerWritesOnlyClosedLine() {
  const int port = peer::FreePort();
  OpenServer(*form, port);
  peer::Connection a = peer::Connection::TryConnect(port);
  peer::Connection b = peer::Connection::TryConnect(port);
  // Both clients must be accepted first, so that the close really has two connections to end
  // without a Disconnected line.
  QTRY_COMPARE(form->ServerSocket->ActiveConnections(), 2);
  QVERIFY(form->ButtonSend->isEnabled());
  form->ButtonConnect->click();
  QCOMPARE(Last(*form), QStringLiteral("ServerClosed: Port=%1").arg(port));
  QVERIFY(!form->ButtonSend->isEnabled());
  QTest::qWait(100);
  QCOMPARE(Last(*form), QStringLiteral("ServerClosed: Port=%1").arg(port));
  QVERIFY(!form->Memo->Text().contains(QStringLiteral("Disconnected")));
  for (peer::Connection* client : {&a, &b}) {
    bool closed = false;
    // The read is made for its effect on the flag, and the comma expression yields the flag. The
    // inner parentheses keep the comma from splitting the macro's argument.
    QTRY_VERIFY((client->ReadAvailable(&closed), closed));
  }
}

void ConversationTest::portAbove65535() {
  const int port = peer::FreePort();
  // The port is cut to its low 16 bits when listening but logged as typed: with 40000 free, 105536
  // is logged and 40000 accepts the client.
  OpenServer(*form, 65536 + port);
  QCOMPARE(Last(*form), QStringLiteral("ServerOpen: Port=%1").arg(65536 + port));
  peer::Connection client = peer::Connection::TryConnect(port);
  QVERIFY(client.IsOpen());
  QTRY_VERIFY(form->ButtonSend->isEnabled());
  client.Close();
}

void ConversationTest::switchingModeWhileConnected() {
  peer::Listener listener;
  peer::Connection conn = ConnectClient(*form, listener);
  QVERIFY(conn.IsOpen());
  const int port = peer::FreePort();
  OpenServer(*form, port);
  QCOMPARE(Last(*form), QStringLiteral("ServerOpen: Port=%1").arg(port));
  QCOMPARE(form->ButtonConnect->text(), QStringLiteral("Dis&Connect"));
  // Opening the server leaves the client connection alive. The mode at the time of the click
  // decides which socket Send and the connect button act on.
  QVERIFY(form->ClientSocket->Active());
  form->CheckMode->setChecked(false);
  form->Edit->setText(QStringLiteral("still here"));
  form->ButtonSend->click();
  QCOMPARE(Receive(conn, 10), QByteArray("still here"));
  form->CheckMode->setChecked(true);
  form->ButtonConnect->click();
  QCOMPARE(Last(*form), QStringLiteral("ServerClosed: Port=%1").arg(port));
  conn.Close();
}

void ConversationTest::displayModeChangeBetweenBlocks() {
  peer::Listener listener;
  peer::Connection conn = ConnectClient(*form, listener);
  QVERIFY(conn.IsOpen());
  form->RadioBin->setChecked(true);
  conn.Send("A");
  // The first block must be logged before the mode changes, because a block is rendered in the
  // mode in force when it is read.
  QTRY_COMPARE(Last(*form), QStringLiteral("<R> \\x41"));
  form->RadioText->setChecked(true);
  conn.Send("A");
  QTRY_COMPARE(Last(*form), QStringLiteral("<R> A"));
  QCOMPARE(Last(*form, 1), QStringLiteral("<R> \\x41"));
  conn.Close();
}

// The error box's own loop keeps delivering socket events.
void ConversationTest::eventsDeliveredWhileBoxOpen() {
  peer::Listener listener;
  peer::Connection conn = ConnectClient(*form, listener);
  QVERIFY(conn.IsOpen());
  BoxWatcher boxes;
  bool loggedWhileOpen = false;
  // Runs while the box is open. The result is kept in a flag and checked after the click has
  // returned.
  boxes.whileOpen = [&] {
    conn.Send("during");
    loggedWhileOpen = QTest::qWaitFor([&] { return Last(*form) == "<R> during"; });
  };
  // In client mode the button would disconnect. In server mode nothing is open yet, so the click
  // tries to open, reads the bad port and raises the box.
  form->CheckMode->setChecked(true);
  form->EditPort->setText(QStringLiteral("bad"));
  form->ButtonConnect->click();
  QCOMPARE(boxes.texts.size(), 1);
  QVERIFY(loggedWhileOpen);
  conn.Close();
}

QTEST_MAIN(ConversationTest)
#include "tst_conversation.moc"
