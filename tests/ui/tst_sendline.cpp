// SPDX-License-Identifier: MIT
#include <QAccessible>
#include <QClipboard>
#include <QMenu>
#include <QTest>

#include "FormFixture.h"
#include "Peer.h"

namespace {

// A text just past what the field shows whole, each place telling where it is.
QString LargeText() {
  QString text;
  for (int n = 0; text.size() <= TEdit::kShownWhole + 1000; ++n)
    text += QStringLiteral("w%1 ").arg(n);
  return text;
}

// Puts `text` in the field as a user's paste does.
void PasteInto(TEdit* field, const QString& text) {
  QGuiApplication::clipboard()->setText(text);
  field->setFocus();
  field->selectAll();
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
}

// Runs the action of the field's context menu that shows `key`; false when
// the menu has no such action enabled.
bool RunMenuAction(TEdit* field, QKeySequence::StandardKey key) {
  const QString keys = QKeySequence(key).toString(QKeySequence::NativeText);
  bool ran = false;
  QTimer::singleShot(0, field, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QAction* action = nullptr;
    for (QAction* item : menu ? menu->actions() : QList<QAction*>()) {
      if (item->text().section(u'\t', 1) == keys) action = item;
    }
    if (action && action->isEnabled()) {
      action->trigger();
      ran = true;
    }
    if (menu) menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                          field->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(field, &event);
  return QTest::qWaitFor([&] { return ran; }, 5000);
}

}  // namespace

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
  void selectionCopiesAndCuts_data();
  void selectionCopiesAndCuts();
  void toldAsEditableTextWithItsStart();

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

// A send line too long to be shown whole is still an ordinary field: its
// selection can be copied and cut, by keys and by the menu, and screen
// readers hear an editable text (never a password field) with its start.
void SendLineTest::selectionCopiesAndCuts_data() {
  QTest::addColumn<int>("from");
  QTest::addColumn<int>("length");  // -1: to the end
  QTest::addColumn<bool>("cut");
  QTest::addColumn<bool>("byMenu");
  QTest::newRow("copy of a part, Ctrl+C") << 3 << 40 << false << false;
  QTest::newRow("copy of all, Ctrl+C") << 0 << -1 << false << false;
  QTest::newRow("copy of a part, menu") << 10 << 5 << false << true;
  QTest::newRow("cut of a part, Ctrl+X") << 3 << 40 << true << false;
  QTest::newRow("cut of the end, Ctrl+X") << 1000 << -1 << true << false;
  QTest::newRow("cut of all, Ctrl+X") << 0 << -1 << true << false;
  QTest::newRow("cut of a part, menu") << 10 << 5 << true << true;
}

void SendLineTest::selectionCopiesAndCuts() {
  QFETCH(int, from);
  QFETCH(int, length);
  QFETCH(bool, cut);
  QFETCH(bool, byMenu);
  TEdit* field = form->Edit;
  const QString text = LargeText();
  PasteInto(field, text);
  QVERIFY(field->ShowsStartOnly());
  if (length < 0) length = int(text.size()) - from;
  field->setSelection(from, length);
  QGuiApplication::clipboard()->setText(QStringLiteral("nothing copied"));
  if (byMenu) {
    QVERIFY(RunMenuAction(field, cut ? QKeySequence::Cut : QKeySequence::Copy));
  } else {
    QTest::keyClick(field, cut ? Qt::Key_X : Qt::Key_C, Qt::ControlModifier);
  }
  QCOMPARE(QGuiApplication::clipboard()->text(), text.mid(from, length));
  const QString kept = cut ? QString(text).remove(from, length) : text;
  QCOMPARE(field->text(), kept);
  QCOMPARE(field->ShowsStartOnly(), kept.size() > TEdit::kShownWhole);
}

// Told as the field it is while only its start is shown, and again once
// the text is short enough to be shown whole.
void SendLineTest::toldAsEditableTextWithItsStart() {
  TEdit* field = form->Edit;
  const QString text = LargeText();
  PasteInto(field, text);
  QVERIFY(field->ShowsStartOnly());
  // The field renews what it tells once the change is done.
  QTRY_VERIFY(!QAccessible::queryAccessibleInterface(field)->state().passwordEdit);
  QAccessibleInterface* large = QAccessible::queryAccessibleInterface(field);
  QCOMPARE(large->role(), QAccessible::EditableText);
  QVERIFY(large->state().editable);
  QCOMPARE(large->text(QAccessible::Name), QStringLiteral("Line to send"));
  QVERIFY2(large->text(QAccessible::Value).startsWith(text.left(100)),
           qPrintable(large->text(QAccessible::Value).left(100)));
  QAccessibleTextInterface* shown = large->textInterface();
  QVERIFY(shown);
  QCOMPARE(shown->text(0, 20), text.left(20));
  QVERIFY(!(field->inputMethodHints() & (Qt::ImhHiddenText | Qt::ImhSensitiveData)));

  field->setSelection(0, int(text.size()) - 10);
  QTest::keyClick(field, Qt::Key_Delete);
  QCOMPARE(field->text(), text.right(10));
  QVERIFY(!field->ShowsStartOnly());
  QTRY_COMPARE(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Value),
               text.right(10));
  QAccessibleInterface* whole = QAccessible::queryAccessibleInterface(field);
  QCOMPARE(whole->role(), QAccessible::EditableText);
  QVERIFY(!whole->state().passwordEdit);
}

QTEST_MAIN(SendLineTest)
#include "tst_sendline.moc"
