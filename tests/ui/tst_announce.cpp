// SPDX-License-Identifier: MIT
// What a screen reader is told without being asked: the window's news lines,
// spoken whatever has the focus, in the order they were written; a flood
// summed up in a few announcements and a count; nothing while the user types.
#include <unistd.h>

#include <QAccessible>
#include <QSignalSpy>

#include "FormFixture.h"
#include "Peer.h"

namespace {

QStringList Texts(const QSignalSpy& spy) {
  QStringList texts;
  for (const QList<QVariant>& call : spy) texts << call.at(0).toString();
  return texts;
}

// Waits until `count` announcements have been made.
bool WaitFor(const QSignalSpy& spy, qsizetype count) {
  return QTest::qWaitFor([&] { return spy.size() >= count; }, 15000);
}

}  // namespace

class AnnounceTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { form = ShowForm(); }
  void cleanup() { form.reset(); }

  void clientNewsInOrder();
  void serverNewsInOrder();
  void errorLineIsNews();
  void floodIsSummedUp();
  void waitsWhileTheUserTypes();
  void isANotification();

 private:
  std::unique_ptr<TForm1> form;
};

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
  QVERIFY(WaitFor(spy, 3));
  QTest::qWait(LogAnnouncer::kLeastGap + 300);
  const QStringList texts = Texts(spy);
  QCOMPARE(texts.size(), 3);
  QCOMPARE(texts[0], lines[2]);
  QVERIFY2(texts[0].startsWith(QStringLiteral("Connected: 127.0.0.1:")), qPrintable(texts[0]));
  QCOMPARE(texts[1], QStringLiteral("<R> 220 ready\\r\\n "));
  QCOMPARE(texts[2], QStringLiteral("Disconnected: 127.0.0.1:%1").arg(listener.Port()));
}

// The Accepted line is told after the focus has moved to the send line, so
// that what a screen reader says of the focus does not cut it off.
void AnnounceTest::serverNewsInOrder() {
  QSignalSpy spy(form->Announcer, &LogAnnouncer::Announced);
  QWidget* focusWhenAccepted = nullptr;
  connect(form->Announcer, &LogAnnouncer::Announced, this, [&](const QString& text) {
    if (text.startsWith(QStringLiteral("Accepted")))
      focusWhenAccepted = QApplication::focusWidget();
  });
  peer::Listener probe;
  const int port = probe.Port();
  probe.Close();
  OpenServer(*form, port);
  peer::Connection client = peer::Connection::Connect(static_cast<std::uint16_t>(port));
  QTRY_VERIFY(form->ButtonSend->isEnabled());
  form->ButtonConnect->click();
  QVERIFY(WaitFor(spy, 3));
  const QStringList texts = Texts(spy);
  QCOMPARE(texts[0], QStringLiteral("ServerOpen: Port=%1").arg(port));
  QCOMPARE(texts[1], QStringLiteral("Accepted: 127.0.0.1:%1").arg(client.LocalPort()));
  QCOMPARE(texts[2], QStringLiteral("ServerClosed: Port=%1").arg(port));
  QCOMPARE(focusWhenAccepted, form->Edit);
}

void AnnounceTest::errorLineIsNews() {
  QSignalSpy spy(form->Announcer, &LogAnnouncer::Announced);
  peer::Listener listener;
  const int port = listener.Port();
  listener.Close();
  form->EditPort->setText(QString::number(port));
  form->ButtonConnect->click();
  QVERIFY(WaitFor(spy, 1));
  QVERIFY2(Texts(spy)[0].startsWith(QStringLiteral("Error ")), qPrintable(Texts(spy)[0]));
  QVERIFY(Texts(spy)[0].endsWith(QStringLiteral(" Connect")));
}

// 2,000 received lines: the first ones and the newest are read, then one
// announcement says how many were not; together they count every line.
void AnnounceTest::floodIsSummedUp() {
  QSignalSpy spy(form->Announcer, &LogAnnouncer::Announced);
  constexpr int kLines = 2000;
  for (int n = 0; n < kLines; ++n) {
    const QByteArray line = "<R> line " + QByteArray::number(n);
    form->AppendReceived({line.constData(), static_cast<std::size_t>(line.size())});
  }
  QVERIFY(QTest::qWaitFor(
      [&] { return !spy.isEmpty() && Texts(spy).back().contains(QStringLiteral("more lines")); },
      20000));
  const QStringList texts = Texts(spy);
  QVERIFY2(texts.size() <= 6, qPrintable(texts.join(u'|')));
  QCOMPARE(texts.front(), QStringLiteral("<R> line 0"));
  QCOMPARE(texts[texts.size() - 2], QStringLiteral("<R> line 1999"));
  const qint64 read = texts.size() - 1;
  const QString notRead = QLocale(QLocale::English, QLocale::UnitedStates).toString(kLines - read);
  QCOMPARE(texts.back(), QStringLiteral("\u2026 and %1 more lines").arg(notRead));
  QTest::qWait(LogAnnouncer::kLeastGap + 300);
  QCOMPARE(spy.size(), texts.size());
}

// A line that comes while the user types waits until the keys stop.
void AnnounceTest::waitsWhileTheUserTypes() {
  QSignalSpy spy(form->Announcer, &LogAnnouncer::Announced);
  form->Edit->setFocus();
  QTest::keyClick(form->Edit, Qt::Key_A);
  form->AppendReceived("<R> reply");
  for (int n = 0; n < 6; ++n) {
    QTest::qWait(LogAnnouncer::kUserHold / 5);
    QCOMPARE(spy.size(), 0);
    QTest::keyClick(form->Edit, Qt::Key_B);
  }
  QVERIFY(WaitFor(spy, 1));
  QCOMPARE(Texts(spy), QStringList{QStringLiteral("<R> reply")});
}

// Screen readers speak a notification that appears, with its name.
void AnnounceTest::isANotification() {
  QSignalSpy spy(form->Announcer, &LogAnnouncer::Announced);
  form->AppendReceived("<R> hello");
  QVERIFY(WaitFor(spy, 1));
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(form->Announcer);
  QVERIFY(accessible);
  QCOMPARE(accessible->role(), QAccessible::Notification);
  QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("<R> hello"));
  QVERIFY(form->Announcer->isVisible());
  QVERIFY(form->Announcer->width() <= 1 && form->Announcer->height() <= 1);
  QCOMPARE(form->Announcer->focusPolicy(), Qt::NoFocus);
}

QTEST_MAIN(AnnounceTest)
#include "tst_announce.moc"
