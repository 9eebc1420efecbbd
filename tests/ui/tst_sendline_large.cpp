// SPDX-License-Identifier: MIT
// A send line too long to be shown whole is still an ordinary field: its
// selection can be copied and cut, by keys and by the menu, and screen
// readers hear an editable text (never a password field) with its start.
#include <QAccessible>
#include <QClipboard>
#include <QMenu>
#include <QTest>

#include "FormFixture.h"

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

class SendLineLargeTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { form = ShowForm(); }
  void cleanup() { form.reset(); }

  void selectionCopiesAndCuts_data();
  void selectionCopiesAndCuts();
  void toldAsEditableTextWithItsStart();

 private:
  std::unique_ptr<TForm1> form;
};

void SendLineLargeTest::selectionCopiesAndCuts_data() {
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

void SendLineLargeTest::selectionCopiesAndCuts() {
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
void SendLineLargeTest::toldAsEditableTextWithItsStart() {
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

QTEST_MAIN(SendLineLargeTest)
#include "tst_sendline_large.moc"
