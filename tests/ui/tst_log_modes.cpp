// SPDX-License-Identifier: MIT
// What the log gives for a received block in each display mode: the lines a
// copy gives, the same text to a screen reader, and each line's attributes
// (the peer's colour, and the client and the cut beside the text). Any change
// to how the log keeps what arrived must leave all three as they are, for
// line ends, zero bytes, bytes that are not UTF-8 and long lines alike.
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

#include "FormFixture.h"
#include "Peer.h"
#include "SocketComponents.h"

namespace {

QAccessibleTextInterface* LogText(TForm1& form) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(form.Memo);
  return accessible ? accessible->textInterface() : nullptr;
}

// The attributes of each line, read at its first character.
QStringList LineAttributes(TForm1& form, const QStringList& lines) {
  QAccessibleTextInterface* text = LogText(form);
  QStringList found;
  int offset = 0;
  for (const QString& line : lines) {
    int start = 0;
    int end = 0;
    found << text->attributes(offset, &start, &end);
    offset += static_cast<int>(line.size()) + 1;
  }
  return found;
}

QString Copied(TForm1& form) {
  QGuiApplication::clipboard()->setText(QStringLiteral("marker"));
  form.Memo->SelectAll();
  form.Memo->Copy();
  return QGuiApplication::clipboard()->text();
}

// The words beside a peer's line: its client in server mode, and on the last
// line of a block Text mode cut, the bytes not shown.
QString MarkWords(bool server, bool last, int cut) {
  QStringList words;
  if (server) words << QStringLiteral("sent by client 0");
  if (last && cut > 0) {
    words << QStringLiteral("cut with %1 %2 not shown").arg(cut).arg(cut == 1 ? "byte" : "bytes");
  }
  return words.join(QStringLiteral(" and "));
}

}  // namespace

class LogModesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase_data();
  void blockInEveryMode_data();
  void blockInEveryMode();

 private:
  peer::Connection Connect(TForm1& form, bool server, peer::Listener& listener);
};

void LogModesTest::initTestCase_data() {
  QTest::addColumn<bool>("server");
  QTest::newRow("client") << false;
  QTest::newRow("server") << true;
}

void LogModesTest::blockInEveryMode_data() {
  QTest::addColumn<QByteArray>("block");
  QTest::addColumn<QStringList>("text");
  QTest::addColumn<int>("cut");
  QTest::addColumn<QStringList>("bin");
  QTest::addColumn<QStringList>("normal");
  QTest::newRow("plain") << QByteArray("abc") << QStringList{"<R> abc"} << 0
                         << QStringList{"<R> \\x61\\x62\\x63"} << QStringList{"<R> abc"};
  QTest::newRow("CR LF and LF") << QByteArray("a\r\nb\n") << QStringList{"<R> a", "b", ""} << 0
                                << QStringList{"<R> \\x61\\x0D\\x0A\\x62\\x0A"}
                                << QStringList{"<R> a\\r\\n", "b\\n", ""};
  QTest::newRow("lone CR") << QByteArray("a\rb") << QStringList{"<R> a", "b"} << 0
                           << QStringList{"<R> \\x61\\x0D\\x62"} << QStringList{"<R> a\\rb"};
  QTest::newRow("zero byte") << QByteArray("ab\0c\nd", 6) << QStringList{"<R> ab"} << 4
                             << QStringList{"<R> \\x61\\x62\\x00\\x63\\x0A\\x64"}
                             << QStringList{"<R> ab\\x00c\\n", "d"};
  QTest::newRow("zero first") << QByteArray("\0x", 2) << QStringList{"<R> "} << 2
                              << QStringList{"<R> \\x00\\x78"} << QStringList{"<R> \\x00x"};
  QTest::newRow("not UTF-8") << QByteArray("\xFF\xFE ok \xC3\x28")
                             << QStringList{"<R> \uFFFD\uFFFD ok \uFFFD("} << 0
                             << QStringList{"<R> \\xFF\\xFE\\x20\\x6F\\x6B\\x20\\xC3\\x28"}
                             << QStringList{"<R> \\xFF\\xFE ok \\xC3("};
  QTest::newRow("Japanese") << QByteArray("日本") << QStringList{"<R> 日本"} << 0
                            << QStringList{"<R> \\xE6\\x97\\xA5\\xE6\\x9C\\xAC"}
                            << QStringList{"<R> \\xE6\\x97\\xA5\\xE6\\x9C\\xAC"};
  QTest::newRow("controls and backslash")
      << QByteArray("\t\\x01\x01\x7F~ ") << QStringList{"<R> \t\\x01\x01\x7F~ "} << 0
      << QStringList{"<R> \\x09\\x5C\\x78\\x30\\x31\\x01\\x7F\\x7E\\x20"}
      << QStringList{"<R> \\t\\x01\\x01\\x7F~ "};
  const QByteArray longLine(6000, 'x');
  QTest::newRow("long line, then a line end")
      << longLine + "\n"
      << QStringList{"<R> " + QString::fromLatin1(longLine), ""} << 0
      << QStringList{"<R> " + QStringLiteral("\\x78").repeated(6000) + "\\x0A"}
      << QStringList{"<R> " + QString::fromLatin1(longLine) + "\\n", ""};
}

peer::Connection LogModesTest::Connect(TForm1& form, bool server, peer::Listener& listener) {
  if (!server) return ConnectClient(form, listener);
  const int port = peer::FreePort();
  OpenServer(form, port);
  peer::Connection conn = peer::Connection::TryConnect(port);
  if (!QTest::qWaitFor([&] { return form.ServerSocket->ActiveConnections() == 1; })) return {};
  return conn;
}

// The block is sent once in each mode; the whole log is then read back.
void LogModesTest::blockInEveryMode() {
  QFETCH_GLOBAL(bool, server);
  QFETCH(QByteArray, block);
  QFETCH(int, cut);
  QFETCH(QStringList, text);
  QFETCH(QStringList, bin);
  QFETCH(QStringList, normal);
  const std::pair<QString, QStringList> modes[] = {{"T", text}, {"B", bin}, {"N", normal}};
  auto form = ShowForm();
  peer::Listener listener;
  peer::Connection conn = Connect(*form, server, listener);
  QVERIFY(conn.IsOpen());
  QTRY_COMPARE(LogLines(*form).last(), QString());
  QStringList expected = LogLines(*form);
  const auto programLines = expected.size();
  QStringList marks(programLines);
  for (const auto& [mode, lines] : modes) {
    ChooseDisplayMode(*form, mode);
    const int modeCut = mode == "T" ? cut : 0;
    conn.Send(block);
    expected << lines;
    for (qsizetype n = 0; n < lines.size(); ++n) {
      marks << MarkWords(server, n + 1 == lines.size(), modeCut);
    }
    QTRY_COMPARE_WITH_TIMEOUT(LogLines(*form), expected, 20000);
  }
  const QString copy = Copied(*form);
  QCOMPARE(copy.split(u'\n'), expected);
  QAccessibleTextInterface* told = LogText(*form);
  QVERIFY(told);
  QCOMPARE(told->characterCount(), copy.size());
  QCOMPARE(told->text(0, told->characterCount()), copy);

  const QStringList attributes = LineAttributes(*form, expected);
  static const QRegularExpression style(
      QStringLiteral("^background-color:rgb\\(\\d+,\\d+,\\d+\\);(?:font-family:([^;]*);)?$"));
  const QString programColour = attributes.front().section(u';', 0, 0);
  const QString peerColour = attributes[programLines].section(u';', 0, 0);
  QVERIFY(programColour != peerColour);
  // An empty last line has no character to carry attributes.
  const qsizetype carried = expected.back().isEmpty() ? attributes.size() - 1 : attributes.size();
  QCOMPARE(attributes.mid(carried), QStringList(attributes.size() - carried));
  for (qsizetype n = 0; n < carried; ++n) {
    const QRegularExpressionMatch match = style.match(attributes[n]);
    QVERIFY2(match.hasMatch(), qPrintable(attributes[n]));
    const bool peerLine = n >= programLines;
    QCOMPARE(attributes[n].section(u';', 0, 0), peerLine ? peerColour : programColour);
    QCOMPARE(match.captured(1), marks[n]);
  }
}

QTEST_MAIN(LogModesTest)
#include "tst_log_modes.moc"
