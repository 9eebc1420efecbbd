// SPDX-License-Identifier: MIT
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "FormFixture.h"

namespace {

// What LogLines gives for a log that holds nothing but the banner: the banner line and an empty
// entry after it. The window at start and the window after CL are both compared with this list, so
// it must change together with the banner.
const QStringList kBanner = {QStringLiteral("Kedo software  Vemtorix ver.0.03"), QString()};

// Lets the data rows name a control by a string, since each test makes its own window and no
// pointer exists yet when the rows are built. A name missing from the table gives a null pointer,
// which the tests use unchecked, so a control must be entered here before a row names it.
QWidget* ControlNamed(TForm1& f, const QString& name) {
  const QHash<QString, QWidget*> controls = {{"EditServer", f.EditServer},
                                             {"EditPort", f.EditPort},
                                             {"ButtonConnect", f.ButtonConnect},
                                             {"CheckMode", f.CheckMode},
                                             {"RadioText", f.RadioText},
                                             {"RadioBin", f.RadioBin},
                                             {"RadioNormal", f.RadioNormal},
                                             {"ButtonClear", f.ButtonClear},
                                             {"Memo", f.Memo},
                                             {"EditNo", f.EditNo},
                                             {"Edit", f.Edit},
                                             {"ButtonSend", f.ButtonSend},
                                             {"PanelTop", f.PanelTop},
                                             {"PanelBottom", f.PanelBottom},
                                             {"LabelServer", f.LabelServer}};
  return controls.value(name);
}

// The reverse of ControlNamed for the controls that can be a Tab stop, so that a failed comparison
// prints names instead of addresses. A panel or the label gives "other" and a null widget, meaning
// that nothing has the focus, gives "none".
QString NameOf(TForm1& f, QWidget* w) {
  for (const char* name :
       {"EditServer", "EditPort", "ButtonConnect", "CheckMode", "RadioText", "RadioBin",
        "RadioNormal", "ButtonClear", "Memo", "EditNo", "Edit", "ButtonSend"}) {
    if (ControlNamed(f, name) == w) return name;
  }
  return w ? QStringLiteral("other") : QStringLiteral("none");
}

}  // namespace

// Each test holds its window in a local variable, so no state passes from one test or data row to
// the next and they can run in any order or alone. Qt Test calls the private slots by itself and
// feeds a test from the slot of the same name with _data added.
class FormTest : public QObject {
  Q_OBJECT

 private slots:
  void startingValues();
  void controlGeometry_data();
  void controlGeometry();
  void fontsAndLabel();
  void enterRule_data();
  void enterRule();
  void enterInLogChangesNothing();
  void tabSequence_data();
  void tabSequence();
  void acceleratorConnect();
  void acceleratorModeTogglesAndFocuses();
  void acceleratorSendOnlyWhileEnabled();
  void altLetterNeverTypes_data();
  void altLetterNeverTypes();
  void labelAcceleratorFocusesHost();
  void editNoTakesTwoCharacters();
  void resizeRule_data();
  void resizeRule();
  void clearTwiceLeavesBanner();
  void focusSendLineSelectsAll();
};

void FormTest::startingValues() {
  auto f = ShowForm();
  QCOMPARE(f->windowTitle(), QStringLiteral("Vemtorix"));
  QCOMPARE(f->size(), QSize(492, 300));
  const QSize screen = QGuiApplication::primaryScreen()->size();
  const QSize outer = f->frameGeometry().size();
  // The frame, not the client area, is centred, and qMax keeps the title bar reachable on a small
  // screen. A frame 500 wide on a screen 800 wide starts at x = 150; one wider than the screen
  // starts at 0 instead of a negative x.
  QCOMPARE(f->frameGeometry().topLeft(), QPoint(qMax((screen.width() - outer.width()) / 2, 0),
                                                qMax((screen.height() - outer.height()) / 2, 0)));
  QCOMPARE(f->EditServer->text(), QStringLiteral("127.0.0.1"));
  QCOMPARE(f->EditPort->text(), QStringLiteral("1234"));
  QCOMPARE(f->EditNo->text(), QStringLiteral("0"));
  QCOMPARE(f->Edit->text(), QString());
  QVERIFY(f->RadioNormal->isChecked());
  QVERIFY(!f->RadioText->isChecked() && !f->RadioBin->isChecked());
  QCOMPARE(f->DisplayMode(), codec::DisplayMode::Normal);
  QCOMPARE(f->CheckMode->text(), QStringLiteral("Ser&ver"));
  QVERIFY(!f->CheckMode->isChecked());
  QVERIFY(!f->CheckMode->isTristate());
  QCOMPARE(f->ButtonConnect->text(), QStringLiteral("&Connect"));
  // Connect and Send are both default from the start, but Send is disabled, so Enter goes to
  // Connect until a connection enables Send. The "start" rows of enterRule build on this state.
  QVERIFY(f->ButtonConnect->Default() && f->ButtonConnect->isEnabled());
  QVERIFY(!f->ButtonClear->Default());
  QVERIFY(f->ButtonSend->Default() && !f->ButtonSend->isEnabled());
  QCOMPARE(QApplication::focusWidget(), f->EditServer);
  QCOMPARE(f->EditServer->selectedText(), QStringLiteral("127.0.0.1"));
  QCOMPARE(LogLines(*f), kBanner);
  QVERIFY(f->Memo->isReadOnly());
  const Qt::WindowFlags flags = f->windowFlags();
  QVERIFY(flags & Qt::WindowMinimizeButtonHint);
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  QVERIFY(flags & Qt::WindowCloseButtonHint);
}

// The rectangles are relative to each control's parent, as QWidget::geometry gives them, which is
// why the controls of the bottom row have y = 0 although their panel starts at 280. The heights
// add up to the window: 30 + 250 + 20 = 300.
void FormTest::controlGeometry_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  QTest::newRow("PanelTop") << "PanelTop" << QRect(0, 0, 492, 30);
  QTest::newRow("EditServer") << "EditServer" << QRect(40, 5, 140, 20);
  QTest::newRow("EditPort") << "EditPort" << QRect(180, 5, 40, 20);
  QTest::newRow("ButtonConnect") << "ButtonConnect" << QRect(225, 5, 75, 20);
  QTest::newRow("CheckMode") << "CheckMode" << QRect(310, 10, 55, 12);
  QTest::newRow("RadioText") << "RadioText" << QRect(365, 10, 30, 12);
  QTest::newRow("RadioBin") << "RadioBin" << QRect(395, 10, 30, 12);
  QTest::newRow("RadioNormal") << "RadioNormal" << QRect(425, 10, 30, 12);
  QTest::newRow("ButtonClear") << "ButtonClear" << QRect(455, 5, 30, 20);
  QTest::newRow("Memo") << "Memo" << QRect(0, 30, 492, 250);
  QTest::newRow("PanelBottom") << "PanelBottom" << QRect(0, 280, 492, 20);
  QTest::newRow("EditNo") << "EditNo" << QRect(0, 0, 25, 20);
  // The bottom row fills the width of 492: the number field takes 25, Send takes 50 at the right
  // edge from 442, and the send line gets what is left, 492 - 25 - 50 = 417.
  QTest::newRow("Edit after the resize rule") << "Edit" << QRect(25, 0, 417, 20);
  QTest::newRow("ButtonSend after the resize rule") << "ButtonSend" << QRect(442, 0, 50, 20);
}

void FormTest::controlGeometry() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  auto f = ShowForm();
  QCOMPARE(ControlNamed(*f, name)->geometry(), geometry);
}

void FormTest::fontsAndLabel() {
  auto f = ShowForm();
  // QFontInfo tells which font is really used, while QFont only repeats the one asked for. The
  // test therefore also fails where the fonts are not installed and another one stands in.
  const QFontInfo window(f->font());
  QCOMPARE(window.family(), QStringLiteral("VL PGothic"));
  QCOMPARE(window.pixelSize(), 12);
  QVERIFY(!window.fixedPitch());
  const QFontInfo log(f->Memo->font());
  QCOMPARE(log.family(), QStringLiteral("VL Gothic"));
  QCOMPARE(log.pixelSize(), 12);
  const QFontMetrics cells(f->Memo->font());
  // A narrow letter, a wide one, the backslash and the space must all advance by 6 pixels, half of
  // the 12 pixel size; otherwise columns in the log would not line up.
  for (char c : {'i', 'W', '\\', ' '}) QCOMPARE(cells.horizontalAdvance(QChar(c)), 6);
  QCOMPARE(f->LabelServer->pos(), QPoint(4, 10));
  QCOMPARE(f->LabelServer->text(), QStringLiteral("&Server"));
  QCOMPARE(f->LabelServer->buddy(), f->EditServer);
}

// Which button Enter presses, by the focus, the button states and the keys
// held. "none" means no button.
void FormTest::enterRule_data() {
  QTest::addColumn<QString>("focus");
  QTest::addColumn<bool>("connectDefault");
  QTest::addColumn<bool>("sendEnabled");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<QString>("pressed");
  const int none = Qt::NoModifier;
  QTest::newRow("start, host field") << "EditServer" << true << false << none << "ButtonConnect";
  QTest::newRow("start, port field") << "EditPort" << true << false << none << "ButtonConnect";
  QTest::newRow("start, number field") << "EditNo" << true << false << none << "ButtonConnect";
  QTest::newRow("start, send line") << "Edit" << true << false << none << "ButtonConnect";
  QTest::newRow("start, check box") << "CheckMode" << true << false << none << "ButtonConnect";
  QTest::newRow("start, radio button") << "RadioNormal" << true << false << none << "ButtonConnect";
  QTest::newRow("connected, send line") << "Edit" << false << true << none << "ButtonSend";
  QTest::newRow("connected, port field") << "EditPort" << false << true << none << "ButtonSend";
  // With Connect not default and Send disabled no button is left to take Enter, so the key must do
  // nothing.
  QTest::newRow("listening, no client") << "Edit" << false << false << none << "none";
  // Connect is default and Send enabled at once: Connect comes first.
  QTest::newRow("listening, client-mode connection ended, a client accepted")
      << "Edit" << true << true << none << "ButtonConnect";
  QTest::newRow("focus on Connect after a click")
      << "ButtonConnect" << true << false << none << "ButtonConnect";
  // A focused button takes Enter itself, ahead of any default button: CL is not default and
  // Connect is, yet CL is pressed.
  QTest::newRow("focus on CL") << "ButtonClear" << true << false << none << "ButtonClear";
  QTest::newRow("focus on Send") << "ButtonSend" << false << true << none << "ButtonSend";
  QTest::newRow("focus on Connect while not default")
      << "ButtonConnect" << false << true << none << "ButtonConnect";
  // Both buttons could take Enter here, so this row shows that the log keeps the key from them.
  QTest::newRow("focus in the log") << "Memo" << true << true << none << "none";
  QTest::newRow("shift+enter") << "EditServer" << true << false << int(Qt::ShiftModifier) << "none";
  QTest::newRow("ctrl+enter") << "Edit" << false << true << int(Qt::ControlModifier) << "none";
  QTest::newRow("alt+enter") << "Edit" << false << true << int(Qt::AltModifier) << "none";
  // Qt marks keypad keys with a modifier although the user holds nothing down. It must not count
  // as a held key like Shift, Ctrl or Alt in the rows above.
  QTest::newRow("keypad enter") << "Edit" << false << true << int(Qt::KeypadModifier)
                                << "ButtonSend";
}

// Sets the button states directly instead of opening connections, so every combination can be
// reached. All three buttons are watched, so a press of the wrong button, or of a second one,
// fails the row as well.
void FormTest::enterRule() {
  QFETCH(QString, focus);
  QFETCH(bool, connectDefault);
  QFETCH(bool, sendEnabled);
  QFETCH(int, modifiers);
  QFETCH(QString, pressed);
  auto f = ShowForm();
  f->SetConnectState(QStringLiteral("&Connect"), connectDefault);
  f->SetSendEnabled(sendEnabled);
  QWidget* target = ControlNamed(*f, focus);
  target->setFocus(Qt::OtherFocusReason);
  QTRY_COMPARE(QApplication::focusWidget(), target);
  QSignalSpy connect(f->ButtonConnect, &QPushButton::clicked);
  QSignalSpy clear(f->ButtonClear, &QPushButton::clicked);
  QSignalSpy send(f->ButtonSend, &QPushButton::clicked);
  // Qt has two codes for the key: Key_Enter for the one on the keypad and Key_Return for the main
  // one. Both have to follow the same rule.
  const auto key = (modifiers & Qt::KeypadModifier) ? Qt::Key_Enter : Qt::Key_Return;
  QTest::keyClick(target, key, Qt::KeyboardModifiers(modifiers));
  QCOMPARE(connect.count(), pressed == "ButtonConnect" ? 1 : 0);
  QCOMPARE(clear.count(), pressed == "ButtonClear" ? 1 : 0);
  QCOMPARE(send.count(), pressed == "ButtonSend" ? 1 : 0);
}

void FormTest::enterInLogChangesNothing() {
  auto f = ShowForm();
  // Gives the log a line besides the banner. The whole text is compared afterwards, so an added
  // line break would show as well as a letter.
  f->AppendLine(QStringLiteral("line"));
  const QString before = f->Memo->Text();
  f->Memo->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(f->Memo, Qt::Key_Return);
  QTest::keyClicks(f->Memo, "abc");
  QCOMPARE(f->Memo->Text(), before);
}

// Of the three radio buttons only the checked one is a Tab stop, and a disabled Send is skipped.
// That makes 4 + 1 + 4 = 9 stops, or 10 with Send enabled.
void FormTest::tabSequence_data() {
  QTest::addColumn<QString>("radio");
  QTest::addColumn<bool>("sendEnabled");
  QTest::addColumn<QStringList>("sequence");
  const QStringList head = {"EditServer", "EditPort", "ButtonConnect", "CheckMode"};
  const QStringList tail = {"ButtonClear", "Memo", "EditNo", "Edit"};
  for (const char* radio : {"RadioText", "RadioBin", "RadioNormal"}) {
    QTest::addRow("%s checked, Send disabled", radio)
        << radio << false << head + QStringList{radio} + tail;
    QTest::addRow("%s checked, Send enabled", radio)
        << radio << true << head + QStringList{radio} + tail + QStringList{"ButtonSend"};
  }
}

// Tab from the host field visits the sequence once and wraps; Shift+Tab walks
// it backwards.
void FormTest::tabSequence() {
  QFETCH(QString, radio);
  QFETCH(bool, sendEnabled);
  QFETCH(QStringList, sequence);
  auto f = ShowForm();
  // The cast holds because the radio column contains only names of radio buttons.
  static_cast<QRadioButton*>(ControlNamed(*f, radio))->setChecked(true);
  f->SetSendEnabled(sendEnabled);
  f->EditServer->setFocus(Qt::OtherFocusReason);
  QStringList forward;
  // The name is noted before each Tab, so the list starts with the host field. With 9 stops the
  // ninth Tab leaves the last one, and the check after the loop finds the focus back on the host
  // field.
  for (qsizetype i = 0; i < sequence.size(); ++i) {
    forward << NameOf(*f, QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  QCOMPARE(forward, sequence);
  QCOMPARE(NameOf(*f, QApplication::focusWidget()), QStringLiteral("EditServer"));
  QStringList backward;
  // Here the key comes first and the name after it: the first Shift+Tab wraps from the host field
  // to the last stop and the final one returns to the host field. Prepending turns the walk round,
  // so the result compares with the same sequence.
  for (qsizetype i = 0; i < sequence.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    backward.prepend(NameOf(*f, QApplication::focusWidget()));
  }
  QCOMPARE(backward, sequence);
}

// Qt sets a button's shortcut anew from the ampersand whenever its text changes, so Alt+C is tried
// after each caption, with a capital and a small c. Connect is not default here, which shows that
// the accelerator does not depend on it.
void FormTest::acceleratorConnect() {
  auto f = ShowForm();
  QSignalSpy connect(f->ButtonConnect, &QPushButton::clicked);
  int expected = 0;
  for (const char* caption : {"&Connect", "Dis&Connect", "Dis&connect"}) {
    f->SetConnectState(QString::fromLatin1(caption), false);
    QTest::keyClick(f->EditServer, Qt::Key_C, Qt::AltModifier);
    ++expected;
    QTRY_COMPARE(connect.count(), expected);
  }
  QCOMPARE(QApplication::focusWidget(), f->EditServer);
}

void FormTest::acceleratorModeTogglesAndFocuses() {
  auto f = ShowForm();
  QTest::keyClick(f->EditServer, Qt::Key_V, Qt::AltModifier);
  QTRY_VERIFY(f->CheckMode->isChecked());
  QCOMPARE(QApplication::focusWidget(), f->CheckMode);
  // The first Alt+V moved the focus to the check box, so the second one is sent there. It must
  // clear the box again.
  QTest::keyClick(f->CheckMode, Qt::Key_V, Qt::AltModifier);
  QTRY_VERIFY(!f->CheckMode->isChecked());
}

void FormTest::acceleratorSendOnlyWhileEnabled() {
  auto f = ShowForm();
  QSignalSpy send(f->ButtonSend, &QPushButton::clicked);
  // An accelerator presses and clicks its button inside the key's delivery.
  QSignalSpy pressed(f->ButtonSend, &QPushButton::pressed);
  QTest::keyClick(f->Edit, Qt::Key_D, Qt::AltModifier);
  // A count of zero means something only if a press would already have happened by now, which is
  // why pressed is watched here and not just clicked.
  QCOMPARE(pressed.count(), 0);
  f->SetSendEnabled(true);
  QTest::keyClick(f->Edit, Qt::Key_D, Qt::AltModifier);
  QCOMPARE(pressed.count(), 1);
  QTRY_COMPARE(send.count(), 1);
}

// Alt with a letter is a command or nothing: whether an accelerator exists,
// its button is disabled (Send at start) or nothing is bound, no field's text
// changes and no button is pressed.
void FormTest::altLetterNeverTypes_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<QString>("focusAfter");
  const int alt = Qt::AltModifier;
  for (const char* field : {"EditServer", "EditPort", "EditNo", "Edit"}) {
    QTest::addRow("%s, Alt+S (the label's)", field)
        << field << int(Qt::Key_S) << alt << "EditServer";
    QTest::addRow("%s, Alt+D, Send disabled", field) << field << int(Qt::Key_D) << alt << field;
    QTest::addRow("%s, Alt+Q, no accelerator", field) << field << int(Qt::Key_Q) << alt << field;
    QTest::addRow("%s, Alt+T, a radio's letter", field) << field << int(Qt::Key_T) << alt << field;
    QTest::addRow("%s, Alt+Shift+X", field)
        << field << int(Qt::Key_X) << int(Qt::AltModifier | Qt::ShiftModifier) << field;
    QTest::addRow("%s, Alt+7", field) << field << int(Qt::Key_7) << alt << field;
  }
}

// All four fields are compared, not only the one with the focus, because Alt+S moves the focus and
// its letter could end up in another field.
void FormTest::altLetterNeverTypes() {
  QFETCH(QString, field);
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(QString, focusAfter);
  auto f = ShowForm();
  // The send line is empty at start; with some text in it, a lost or replaced text shows too.
  f->Edit->setText(QStringLiteral("line"));
  const QList<TEdit*> fields = {f->EditServer, f->EditPort, f->EditNo, f->Edit};
  QStringList before;
  for (TEdit* edit : fields) before << edit->text();
  QWidget* target = ControlNamed(*f, field);
  target->setFocus(Qt::TabFocusReason);
  // An accelerator presses its button inside the key's delivery.
  QSignalSpy connect(f->ButtonConnect, &QPushButton::pressed);
  QSignalSpy send(f->ButtonSend, &QPushButton::pressed);
  QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  QStringList after;
  for (TEdit* edit : fields) after << edit->text();
  QCOMPARE(after, before);
  QCOMPARE(connect.count(), 0);
  QCOMPARE(send.count(), 0);
  QCOMPARE(NameOf(*f, QApplication::focusWidget()), focusAfter);
}

// Alt+S moves the focus to the host field with its text selected, so that
// typing then replaces the host.
void FormTest::labelAcceleratorFocusesHost() {
  auto f = ShowForm();
  // The host field has the focus and its text selected from the start, so the focus must leave it
  // first or the test would prove nothing.
  f->Edit->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(f->Edit, Qt::Key_S, Qt::AltModifier);
  QTRY_COMPARE(QApplication::focusWidget(), f->EditServer);
  QCOMPARE(f->EditServer->selectedText(), QStringLiteral("127.0.0.1"));
  QTest::keyClicks(f->EditServer, "host");
  QCOMPARE(f->EditServer->text(), QStringLiteral("host"));
}

void FormTest::editNoTakesTwoCharacters() {
  auto f = ShowForm();
  // The field starts with "0", and Tab focus selects it, so the typed digits replace it. "1" and
  // "2" fill the field and "3" is dropped; without the selection the "0" would stay and take one
  // of the two places.
  f->EditNo->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(f->EditNo, "123");
  QCOMPARE(f->EditNo->text(), QStringLiteral("12"));
}

// The rows follow from the client size: Send's left edge is width - 50, the send line's width is
// width - 75 and the log's height is height - 50, the last two never below 0. For 600 x 300 that
// gives 550, 525 and 250.
void FormTest::resizeRule_data() {
  QTest::addColumn<QSize>("client");
  QTest::addColumn<int>("sendLeft");
  QTest::addColumn<int>("editWidth");
  QTest::addColumn<int>("logHeight");
  QTest::newRow("wider, 600") << QSize(600, 300) << 550 << 525 << 250;
  QTest::newRow("taller only") << QSize(492, 400) << 442 << 417 << 350;
  QTest::newRow("narrower, 300") << QSize(300, 300) << 250 << 225 << 250;
  QTest::newRow("exactly 75 x 50") << QSize(75, 50) << 25 << 0 << 0;
  // Only the widths and heights stop at 0. Send's position goes on below it: 40 - 50 = -10, so the
  // button slides out over the left edge.
  QTest::newRow("below 75 x 50") << QSize(40, 20) << -10 << 0 << 0;
  QTest::newRow("1 x 1") << QSize(1, 1) << -49 << 0 << 0;
}

void FormTest::resizeRule() {
  QFETCH(QSize, client);
  QFETCH(int, sendLeft);
  QFETCH(int, editWidth);
  QFETCH(int, logHeight);
  auto f = ShowForm();
  // Without this a minimum size of the window could stop the resize before it reaches the smallest
  // rows.
  f->setMinimumSize(1, 1);
  f->resize(client);
  QTRY_COMPARE(f->size(), client);
  QCOMPARE(f->ButtonSend->x(), sendLeft);
  QCOMPARE(f->Edit->geometry(), QRect(25, 0, editWidth, 20));
  QCOMPARE(f->Memo->geometry(), QRect(0, 30, client.width(), logHeight));
  QCOMPARE(f->PanelBottom->height(), 20);
  QCOMPARE(f->PanelTop->geometry(), QRect(0, 0, client.width(), 30));
  // The controls of the top panel and the number field keep their places at any size; only the
  // send line, Send, the panels' width and the log follow the window.
  QCOMPARE(f->ButtonConnect->geometry(), QRect(225, 5, 75, 20));
  QCOMPARE(f->EditNo->pos(), QPoint(0, 0));
}

void FormTest::clearTwiceLeavesBanner() {
  auto f = ShowForm();
  f->AppendLine(QStringLiteral("ServerOpen: Port=1234"));
  // CL needs the focus before Enter is sent, because Enter elsewhere would press Connect, the
  // default button. The click that follows clears a log that is already clear, so a banner that
  // was added instead of rewritten would show up twice.
  f->ButtonClear->setFocus(Qt::TabFocusReason);
  QTest::keyClick(f->ButtonClear, Qt::Key_Return);
  QTest::mouseClick(f->ButtonClear, Qt::LeftButton);
  QCOMPARE(LogLines(*f), kBanner);
}

void FormTest::focusSendLineSelectsAll() {
  auto f = ShowForm();
  f->Edit->setText(QStringLiteral("typed"));
  f->FocusSendLine();
  QTRY_COMPARE(QApplication::focusWidget(), f->Edit);
  QCOMPARE(f->Edit->selectedText(), QStringLiteral("typed"));
  f->Edit->deselect();
  // The field already has the focus, so no focus change happens that could select the text. The
  // second call must still select it.
  f->FocusSendLine();
  QCOMPARE(f->Edit->selectedText(), QStringLiteral("typed"));
}

// Makes the main function with the QApplication that widgets need. The include after it is
// required because a class with Q_OBJECT is defined in this .cpp file and not in a header.
QTEST_MAIN(FormTest)
#include "tst_form.moc"
