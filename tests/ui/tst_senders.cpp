// SPDX-License-Identifier: MIT
// Who sent each line: in server mode every line of a received block is
// marked with the number that reaches its client now, or with its leaving;
// a block that Text mode cut short is marked with the bytes not shown. The
// marks are drawn in the margin and given to screen readers as an
// attribute, never written into the text, so a copy gives the lines alone.
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <array>

#include "FormFixture.h"
#include "Peer.h"
#include "SocketComponents.h"

namespace {

// What the mark beside a log line says to a screen reader: the "font-family"
// attribute of the line's text, empty when it has none.
QString MarkAttribute(TForm1& form, std::int64_t line) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(form.Memo);
  QAccessibleTextInterface* text = accessible ? accessible->textInterface() : nullptr;
  if (!text) return QStringLiteral("(no text interface)");
  int start = 0;
  int end = 0;
  const auto offset = static_cast<int>(form.Memo->Offsets().LineStart(line));
  const QString attributes = text->attributes(offset, &start, &end);
  static const QRegularExpression style(QStringLiteral("font-family:([^;]*);"));
  return style.match(attributes).captured(1);
}

// The numbers of the log lines that equal `text`, in order.
QList<std::int64_t> LinesEqualTo(const TForm1& form, const QString& text) {
  QList<std::int64_t> found;
  const QStringList lines = LogLines(form);
  for (qsizetype n = 0; n < lines.size(); ++n) {
    if (lines[n] == text) found << n;
  }
  return found;
}

// Whether anything is drawn in the margin between the peer bar and the
// text on the first row of a line.
bool MarginMarked(TForm1& form, std::int64_t line) {
  const QImage image = form.Memo->viewport()->grab().toImage();
  const QRect first = form.Memo->CharacterRect({line, 0});
  const qreal ratio = image.devicePixelRatio();
  const QRgb ground = form.Memo->LineBackground(line).rgb();
  for (int y = first.top(); y <= first.bottom(); ++y) {
    for (int x = 5; x < first.left() - 1; ++x) {
      if (image.pixel(QPoint(int(x * ratio), int(y * ratio))) != ground) return true;
    }
  }
  return false;
}

}  // namespace

class SendersTest : public QObject {
  Q_OBJECT

 private slots:
  void whoSentEachLine_data();
  void whoSentEachLine();
  void textModeCutIsMarked_data();
  void textModeCutIsMarked();
};

// Three clients send the same text; each line names its client by the
// number that reaches it. After client 0 leaves, its line says so and the
// others' numbers move down; a client that resets keeps its place. Sending
// to the number a mark shows reaches that client. In every display mode:
// Bin's lines are written in place, the others' copied.
void SendersTest::whoSentEachLine_data() {
  QTest::addColumn<QString>("mode");
  QTest::addColumn<QString>("line");
  QTest::newRow("Normal") << "N"
                          << "<R> same";
  QTest::newRow("Text") << "T"
                        << "<R> same";
  QTest::newRow("Bin") << "B"
                       << "<R> \\x73\\x61\\x6D\\x65";
}

void SendersTest::whoSentEachLine() {
  QFETCH(QString, mode);
  QFETCH(QString, line);
  auto form = ShowForm();
  ChooseDisplayMode(*form, mode);
  const int port = peer::FreePort();
  OpenServer(*form, port);
  QStringList expected{"Kedo software  Vemtorix ver.0.03", "",
                       QStringLiteral("ServerOpen: Port=%1").arg(port)};
  std::array<peer::Connection, 3> clients;
  std::array<QString, 3> ports;
  for (std::size_t n = 0; n < clients.size(); ++n) {
    clients[n] = peer::Connection::TryConnect(port);
    QVERIFY(clients[n].IsOpen());
    ports[n] = QString::number(clients[n].LocalPort());
    QTRY_COMPARE(form->ServerSocket->ActiveConnections(), int(n) + 1);
    expected << "Accepted: 127.0.0.1:" + ports[n] << "";
  }
  for (std::size_t n = 0; n < clients.size(); ++n) {
    clients[n].Send("same");
    QTRY_COMPARE(LinesEqualTo(*form, line).size(), qsizetype(n) + 1);
    expected << line;
  }
  const QList<std::int64_t> sent = LinesEqualTo(*form, line);
  for (int n = 0; n < 3; ++n) {
    QCOMPARE(MarkAttribute(*form, sent[n]), QStringLiteral("sent by client %1").arg(n));
    QVERIFY(MarginMarked(*form, sent[n]));
  }
  QCOMPARE(MarkAttribute(*form, sent[0] - 1), QString());  // the program's own line
  QVERIFY(!MarginMarked(*form, sent[0] - 1));

  clients[0].Close();
  QTRY_COMPARE(form->ServerSocket->ActiveConnections(), 2);
  expected << "Disconnected: 127.0.0.1:" + ports[0] << "";
  const QStringList moved{"sent by a client that has left", "sent by client 0", "sent by client 1"};
  for (int n = 0; n < 3; ++n) QTRY_COMPARE(MarkAttribute(*form, sent[n]), moved[n]);

  for (int n = 1; n < 3; ++n) {
    form->EditNo->setText(MarkAttribute(*form, sent[n]).section(u' ', -1));
    form->Edit->setText(QStringLiteral("to %1").arg(n));
    form->ButtonSend->click();
    QCOMPARE(Receive(clients[n], 4), QStringLiteral("to %1").arg(n).toLatin1());
    expected << QStringLiteral("<L> to %1").arg(n);
  }

  clients[1].Reset();
  QTRY_VERIFY(LogLines(*form).last().startsWith(QStringLiteral("Error ")));
  expected << LogLines(*form).last();
  QCOMPARE(form->ServerSocket->ActiveConnections(), 2);
  for (int n = 0; n < 3; ++n) QCOMPARE(MarkAttribute(*form, sent[n]), moved[n]);

  // The copy gives the log's lines exactly, with no mark among them.
  QGuiApplication::clipboard()->setText(QStringLiteral("marker"));
  form->Memo->SelectAll();
  form->Memo->Copy();
  QCOMPARE(QGuiApplication::clipboard()->text().split(u'\n'), expected);
}

// A Text-mode block is shown up to its first zero byte; its last line says
// how many bytes were not shown. Other modes show every byte and cut
// nothing. Client mode names no client; server mode names it beside the cut.
void SendersTest::textModeCutIsMarked_data() {
  QTest::addColumn<bool>("server");
  QTest::addColumn<QString>("mode");
  QTest::addColumn<QByteArray>("data");
  QTest::addColumn<QStringList>("lines");
  QTest::addColumn<QStringList>("marks");
  QTest::newRow("Text: a zero, bytes and Japanese after it")
      << false << "T" << QByteArray("ab\0\x01\x02\xE6\x97\xA5\xE6\x9C\xAC", 11)
      << QStringList{"<R> ab"} << QStringList{"cut with 9 bytes not shown"};
  QTest::newRow("Text: a zero first")
      << false << "T" << QByteArray("\0abc", 4) << QStringList{"<R> "}
      << QStringList{"cut with 4 bytes not shown"};
  QTest::newRow("Text: a zero alone") << false << "T" << QByteArray(1, '\0') << QStringList{"<R> "}
                                      << QStringList{"cut with 1 byte not shown"};
  QTest::newRow("Text: lines before the zero")
      << false << "T" << QByteArray("a\r\nb\0c", 6) << QStringList{"<R> a", "b"}
      << QStringList{"", "cut with 2 bytes not shown"};
  QTest::newRow("Text: no zero") << false << "T" << QByteArray("abc") << QStringList{"<R> abc"}
                                 << QStringList{""};
  QTest::newRow("Normal: the zero is shown")
      << false << "N" << QByteArray("ab\0c", 4) << QStringList{"<R> ab\\x00c"} << QStringList{""};
  QTest::newRow("Bin: the zero is shown")
      << false << "B" << QByteArray("a\0", 2) << QStringList{"<R> \\x61\\x00"} << QStringList{""};
  QTest::newRow("Text, server mode: the client and the cut")
      << true << "T" << QByteArray("ab\0c", 4) << QStringList{"<R> ab"}
      << QStringList{"sent by client 0 and cut with 2 bytes not shown"};
}

void SendersTest::textModeCutIsMarked() {
  QFETCH(bool, server);
  QFETCH(QString, mode);
  QFETCH(QByteArray, data);
  QFETCH(QStringList, lines);
  QFETCH(QStringList, marks);
  auto form = ShowForm();
  ChooseDisplayMode(*form, mode);
  peer::Listener listener;
  peer::Connection conn;
  if (server) {
    const int port = peer::FreePort();
    OpenServer(*form, port);
    conn = peer::Connection::TryConnect(port);
    QTRY_COMPARE(form->ServerSocket->ActiveConnections(), 1);
  } else {
    conn = ConnectClient(*form, listener);
  }
  QVERIFY(conn.IsOpen());
  QTRY_COMPARE(LogLines(*form).last(), QString());
  const std::int64_t first = form->Memo->LineCount();
  conn.Send(data);
  QTRY_COMPARE(form->Memo->LineCount(), first + lines.size());
  QCOMPARE(LogLines(*form).mid(first), lines);
  for (qsizetype n = 0; n < lines.size(); ++n) {
    QCOMPARE(MarkAttribute(*form, first + n), marks[n]);
    QCOMPARE(MarginMarked(*form, first + n), !marks[n].isEmpty());
  }
  conn.Close();
}

QTEST_MAIN(SendersTest)
#include "tst_senders.moc"
