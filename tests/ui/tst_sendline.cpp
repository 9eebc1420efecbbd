// SPDX-License-Identifier: MIT
#include <QClipboard>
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
  void pasteGoesInWholeWithoutUndo_data();
  void pasteGoesInWholeWithoutUndo();
  void pasteOf50MegabytesIsSentWhole();
  void charactersMadeWithAltGrType_data();
  void charactersMadeWithAltGrType();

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

// Ctrl+V puts the clipboard's text in place of the selection, or at the
// cursor, as one change that Ctrl+Z does not take back.
void SendLineTest::pasteGoesInWholeWithoutUndo_data() {
  QTest::addColumn<QString>("before");
  QTest::addColumn<int>("from");  // selection start, or the cursor when `length` is 0
  QTest::addColumn<int>("length");
  QTest::addColumn<QString>("pasted");
  QTest::addColumn<QString>("after");
  QTest::newRow("into an empty field") << "" << 0 << 0 << "a\\x41\\r"
                                       << "a\\x41\\r";
  QTest::newRow("at the cursor") << "ab" << 1 << 0 << "XY"
                                 << "aXYb";
  QTest::newRow("over the selection") << "abcd" << 1 << 2 << "X"
                                      << "aXd";
  QTest::newRow("over everything") << "abcd" << 0 << 4 << "X"
                                   << "X";
  QTest::newRow("line breaks kept") << "" << 0 << 0 << "a\nb"
                                    << "a\nb";
}

void SendLineTest::pasteGoesInWholeWithoutUndo() {
  QFETCH(QString, before);
  QFETCH(int, from);
  QFETCH(int, length);
  QFETCH(QString, pasted);
  QFETCH(QString, after);
  form->Edit->setFocus();
  form->Edit->setText(before);
  if (length > 0) {
    form->Edit->setSelection(from, length);
  } else {
    form->Edit->setCursorPosition(from);
  }
  QGuiApplication::clipboard()->setText(pasted);
  QTest::keyClick(form->Edit, Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(form->Edit->text(), after);
  QCOMPARE(form->Edit->cursorPosition(), from + pasted.size());
  QVERIFY(!form->Edit->isUndoAvailable());
  QTest::keyClick(form->Edit, Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(form->Edit->text(), after);
}

// A paste of 50 MB stays whole in the field, which goes on taking keys, and
// reaches the peer whole; the connection number field keeps its limit.
void SendLineTest::pasteOf50MegabytesIsSentWhole() {
  peer::Listener listener;
  peer::Connection conn = ConnectClient(*form, listener);
  QVERIFY(conn.IsOpen());
  const QByteArray unit = "0123456789abcdefghijklmnopqrstuvwxyz\\x00 ";
  const qsizetype repeats = 50'000'000 / unit.size();
  QGuiApplication::clipboard()->setText(QString::fromLatin1(unit.repeated(repeats)));
  form->Edit->setFocus();
  QTest::keyClick(form->Edit, Qt::Key_V, Qt::ControlModifier);
  QVERIFY(!form->Edit->isUndoAvailable());
  QTest::keyClicks(form->Edit, "end");
  QTest::keyClick(form->Edit, Qt::Key_Z, Qt::ControlModifier);  // would clear it all
  QCOMPARE(form->Edit->text().size(), unit.size() * repeats + 3);
  QVERIFY(form->Edit->text().endsWith(QLatin1String("\\x00 end")));
  form->Edit->grab();  // drawn without laying out the whole text
  QTest::keyClick(form->Edit, Qt::Key_Return);
  const QByteArray expected =
      QByteArray("0123456789abcdefghijklmnopqrstuvwxyz\0 ", 38).repeated(repeats) + "end";
  const QByteArray received = Receive(conn, expected.size(), 60000);
  QCOMPARE(received.size(), expected.size());
  QVERIFY(received == expected);
  QCOMPARE(form->Edit->text(), QString());
  conn.Close();
  form->EditNo->setFocus();
  form->EditNo->selectAll();
  QTest::keyClick(form->EditNo, Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(form->EditNo->text(), QStringLiteral("01"));
}

// AltGr reaches a program as Ctrl+Alt on some systems and as a group switch
// on others: what it makes types, while a letter with Alt alone does not.
void SendLineTest::charactersMadeWithAltGrType_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("typed");
  const int ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
  QTest::newRow("backslash, AltGr as Ctrl+Alt") << int(Qt::Key_Backslash) << ctrlAlt << "\\"
                                                << "\\";
  QTest::newRow("@, AltGr as Ctrl+Alt") << int(Qt::Key_At) << ctrlAlt << "@"
                                        << "@";
  QTest::newRow("{, AltGr as a group switch")
      << int(Qt::Key_BraceLeft) << int(Qt::GroupSwitchModifier) << "{"
      << "{";
  QTest::newRow("Alt+Q alone types nothing") << int(Qt::Key_Q) << int(Qt::AltModifier) << "q"
                                             << "";
}

void SendLineTest::charactersMadeWithAltGrType() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(QString, text);
  QFETCH(QString, typed);
  form->Edit->setFocus();
  form->Edit->clear();
  QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
  QApplication::sendEvent(form->Edit, &press);
  QCOMPARE(form->Edit->text(), typed);
}

QTEST_MAIN(SendLineTest)
#include "tst_sendline.moc"
