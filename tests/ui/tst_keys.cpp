// SPDX-License-Identifier: MIT
// Keys act in the order they were typed: an accelerator acts before the keys
// typed behind it, at a fast typist's pace and with every core busy.
#include <QTest>

#include "BusyCores.h"
#include "FormFixture.h"

namespace {

// The gap between two keys of a fast typist.
constexpr int kKeyGapMs = 15;

// Types `keys` into whatever has the focus at each key, one key every
// kKeyGapMs, the event loop running in between. A key is "alt+LETTER",
// "return" or "tab"; anything else is text typed one character at a time,
// with "{port}" standing for `port`.
void Type(TForm1& form, const QStringList& keys, int port = 0) {
  const auto click = [&](Qt::Key key, Qt::KeyboardModifiers held, QChar text = {}) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &form;
    const QString typed = text.isNull() ? QString() : QString(text);
    QTest::sendKeyEvent(QTest::Press, target, key, typed, held);
    QTest::sendKeyEvent(QTest::Release, target, key, typed, held);
    QTest::qWait(kKeyGapMs);
  };
  for (const QString& key : keys) {
    if (key.startsWith(QLatin1String("alt+"))) {
      click(Qt::Key(Qt::Key_A + (key.back().unicode() - u'a')), Qt::AltModifier, key.back());
    } else if (key == QLatin1String("return")) {
      click(Qt::Key_Return, Qt::NoModifier);
    } else if (key == QLatin1String("tab")) {
      click(Qt::Key_Tab, Qt::NoModifier);
    } else {
      QString text = key;
      text.replace(QLatin1String("{port}"), QString::number(port));
      for (QChar c : text) click(Qt::Key(c.toUpper().unicode()), Qt::NoModifier, c);
    }
  }
}

QStringList SentLines(const TForm1& form) {
  return LogLines(form).filter(QRegularExpression(QStringLiteral("^<L> ")));
}

}  // namespace

class KeysTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void typedWhileConnected_data();
  void typedWhileConnected();
  void typedFromStart_data();
  void typedFromStart();
  void modeThenEnterOpensServerEveryTime();

 private:
  std::unique_ptr<BusyCores> busy_;
};

void KeysTest::initTestCase() {
  busy_ = std::make_unique<BusyCores>(2);
  QCOMPARE(busy_->Count(), 2);
}

void KeysTest::cleanupTestCase() {
  busy_.reset();
}

// With a client connection made and the focus in the send line: what the
// peer receives and the "<L> " lines the log shows.
void KeysTest::typedWhileConnected_data() {
  QTest::addColumn<QStringList>("keys");
  QTest::addColumn<QByteArray>("atPeer");
  QTest::addColumn<QStringList>("sent");
  QTest::newRow("line, Alt+D, line, Enter")
      << QStringList{"abc1", "alt+d", "xyz1", "return"} << QByteArray("abc1xyz1")
      << QStringList{"<L> abc1", "<L> xyz1"};
  QTest::newRow("Alt+D twice sends the empty line between")
      << QStringList{"abc", "alt+d", "alt+d", "x", "return"} << QByteArray("abcx")
      << QStringList{"<L> abc", "<L> ", "<L> x"};
  QTest::newRow("escapes on both sides of Alt+D")
      << QStringList{"\\x41", "alt+d", "\\r\\n", "return"} << QByteArray("A\r\n")
      << QStringList{"<L> \\x41", "<L> \\r\\n"};
  QTest::newRow("Enter, then Alt+D right behind the next line")
      << QStringList{"q", "return", "w", "alt+d", "e", "return"} << QByteArray("qwe")
      << QStringList{"<L> q", "<L> w", "<L> e"};
}

void KeysTest::typedWhileConnected() {
  QFETCH(QStringList, keys);
  QFETCH(QByteArray, atPeer);
  QFETCH(QStringList, sent);
  auto form = ShowForm();
  peer::Listener listener;
  peer::Connection conn = ConnectClient(*form, listener);
  QVERIFY(conn.IsOpen());
  QTRY_COMPARE(QApplication::focusWidget(), form->Edit);
  Type(*form, keys);
  QTRY_COMPARE(SentLines(*form), sent);
  QCOMPARE(Receive(conn, atPeer.size()), atPeer);
  QCOMPARE(form->Edit->text(), QString());
}

// From the window's start, the focus in the host field: "server" when the
// listening port is opened on {port}, "client" when a client connection is
// made to a peer listening on {port}.
void KeysTest::typedFromStart_data() {
  QTest::addColumn<QStringList>("keys");
  QTest::addColumn<QString>("opens");
  QTest::newRow("port, Alt+V, Enter")
      << QStringList{"tab", "{port}", "alt+v", "return"} << "server";
  QTest::newRow("port, Alt+V, Alt+C") << QStringList{"tab", "{port}", "alt+v", "alt+c"} << "server";
  QTest::newRow("port, Alt+V twice, Enter")
      << QStringList{"tab", "{port}", "alt+v", "alt+v", "return"} << "client";
  QTest::newRow("Alt+S from Connect, host, port, Enter")
      << QStringList{"tab", "tab", "alt+s", "127.0.0.1", "tab", "{port}", "return"} << "client";
}

void KeysTest::typedFromStart() {
  QFETCH(QStringList, keys);
  QFETCH(QString, opens);
  auto form = ShowForm();
  peer::Listener listener;
  const int port = opens == "client" ? listener.Port() : peer::FreePort();
  Type(*form, keys, port);
  if (opens == "client") {
    QVERIFY(QTest::qWaitFor([&] { return listener.Accept().IsOpen(); }, 20000));
    QVERIFY(!form->CheckMode->isChecked());
    return;
  }
  const QString open = QStringLiteral("ServerOpen: Port=%1").arg(port);
  QTRY_VERIFY_WITH_TIMEOUT(LogLines(*form).contains(open), 20000);
  QVERIFY(form->CheckMode->isChecked());
  QVERIFY(peer::Connection::TryConnect(port).IsOpen());
}

// Alt+V and Enter one key gap apart open the server, every time.
void KeysTest::modeThenEnterOpensServerEveryTime() {
  int opened = 0;
  for (int round = 0; round < 20; ++round) {
    auto form = ShowForm();
    const int port = peer::FreePort();
    Type(*form, {"tab", "{port}", "alt+v", "return"}, port);
    const QString open = QStringLiteral("ServerOpen: Port=%1").arg(port);
    if (QTest::qWaitFor([&] { return LogLines(*form).contains(open); }, 20000)) ++opened;
  }
  QCOMPARE(opened, 20);
}

QTEST_MAIN(KeysTest)
#include "tst_keys.moc"
