// SPDX-License-Identifier: MIT
// After the error box closes, the window that was active is active again and
// the control that had the focus has it again, so that the user's next keys
// go where they went before the error.
#include <QTest>

#include "FormFixture.h"

namespace {

// The fields the rows start from, by number.
constexpr TEdit* TForm1::*kFields[] = {&TForm1::EditPort, &TForm1::EditServer, &TForm1::Edit};

}  // namespace

class ErrorBoxFocusTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { form = ShowForm(); }
  void cleanup() { form.reset(); }

  void focusComesBack_data();
  void focusComesBack();

 private:
  std::unique_ptr<TForm1> form;
};

void ErrorBoxFocusTest::focusComesBack_data() {
  QTest::addColumn<int>("field");  // in kFields
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::newRow("Enter in the port field") << 0 << int(Qt::Key_Return) << 0;
  QTest::newRow("Enter in the host field") << 1 << int(Qt::Key_Return) << 0;
  QTest::newRow("Alt+C in the send line") << 2 << int(Qt::Key_C) << int(Qt::AltModifier);
}

// A port that is not a number makes Connect raise an error.
void ErrorBoxFocusTest::focusComesBack() {
  QFETCH(int, field);
  QFETCH(int, key);
  QFETCH(int, modifiers);
  TEdit* edit = (*form).*kFields[field];
  form->EditPort->setText(QStringLiteral("12x"));
  edit->setFocus(Qt::TabFocusReason);
  QTRY_COMPARE(QApplication::focusWidget(), edit);
  BoxWatcher boxes;
  QTest::keyClick(edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  QTRY_COMPARE(boxes.texts.size(), qsizetype(1));
  QTRY_VERIFY(!QApplication::activeModalWidget());
  QTRY_COMPARE(QApplication::activeWindow(), form.get());
  QTRY_COMPARE(QApplication::focusWidget(), edit);
}

QTEST_MAIN(ErrorBoxFocusTest)
#include "tst_errorbox_focus.moc"
