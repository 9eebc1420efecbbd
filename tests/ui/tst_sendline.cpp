// SPDX-License-Identifier: MIT
#include <QTest>

#include "FormFixture.h"
#include "Peer.h"

// The send field: long lines sent whole, and nothing sent left behind in it.
class SendLineTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { form = ShowForm(); }
  void cleanup() { form.reset(); }

  void onlyConnectionNumberIsLimited();
  void mebibyteLineSentWhole_data();
  void mebibyteLineSentWhole();
  void sentLinesLeaveNoUndoHistory();

 private:
  std::unique_ptr<TForm1> form;
};

void SendLineTest::onlyConnectionNumberIsLimited() {
  const QString line(100000, u'x');
  for (TEdit* field : {form->EditServer, form->EditPort, form->Edit}) {
    field->setText(line);
    QCOMPARE(field->text().size(), line.size());
  }
  form->EditNo->setText(QStringLiteral("123"));
  QCOMPARE(form->EditNo->text(), QStringLiteral("12"));
}

// A pasted line of a mebibyte reaches the peer whole, plain and with escapes,
// and is echoed whole.
void SendLineTest::mebibyteLineSentWhole_data() {
  QTest::addColumn<QString>("unit");     // typed, repeated to 1 MiB
  QTest::addColumn<QByteArray>("sent");  // what one unit decodes to
  QTest::newRow("plain") << QStringLiteral("0123456789abcdef") << QByteArray("0123456789abcdef");
  QTest::newRow("escapes") << QStringLiteral("a\\x41\\r\\n\\\\\\x00zz")
                           << QByteArray("aA\r\n\\\0zz", 8);
}

void SendLineTest::mebibyteLineSentWhole() {
  QFETCH(QString, unit);
  QFETCH(QByteArray, sent);
  const auto repeats = (qsizetype{1} << 20) / unit.size();
  const QString line = unit.repeated(repeats);
  peer::Listener listener;
  peer::Connection conn = ConnectClient(*form, listener);
  QVERIFY(conn.IsOpen());
  form->Edit->setFocus();
  form->Edit->setText(line);
  QTest::keyClick(form->Edit, Qt::Key_Return);
  const QByteArray expected = sent.repeated(repeats);
  const QByteArray received = Receive(conn, expected.size());
  QCOMPARE(received.size(), expected.size());
  QVERIFY(received == expected);
  QCOMPARE(LogLines(*form).constLast(), QStringLiteral("<L> ") + line);
  QCOMPARE(form->Edit->text(), QString());
  conn.Close();
}

// After sends, Ctrl+Z in the field brings nothing back.
void SendLineTest::sentLinesLeaveNoUndoHistory() {
  peer::Listener listener;
  peer::Connection conn = ConnectClient(*form, listener);
  QVERIFY(conn.IsOpen());
  form->Edit->setFocus();
  for (const char* secret : {"user admin", "pass hunter2"}) {
    QTest::keyClicks(form->Edit, secret);
    QVERIFY(form->Edit->isUndoAvailable());
    QTest::keyClick(form->Edit, Qt::Key_Return);
    QCOMPARE(form->Edit->text(), QString());
    QVERIFY(!form->Edit->isUndoAvailable());
  }
  QTest::keyClick(form->Edit, Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(form->Edit->text(), QString());
  QCOMPARE(Receive(conn, 22), QByteArray("user adminpass hunter2"));
  conn.Close();
}

QTEST_MAIN(SendLineTest)
#include "tst_sendline.moc"
