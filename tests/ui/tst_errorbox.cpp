// SPDX-License-Identifier: MIT
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "Dispatch.h"
#include "ErrorBox.h"
#include "IntegerField.h"
#include "Unit1.h"

// Checks how an error becomes a modal box: the final period added to its message, the properties
// of the box, and what happens to a handler whose error escapes through the dispatcher. The text
// rule and the box are tested directly, without showing anything. The dispatcher case shows a real
// box and dismisses it from a timer.
class ErrorBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void periodRule_data();
  void periodRule();
  void boxLooksRight();
  void escapingErrorShowsBoxAndHandlerStops_data();
  void escapingErrorShowsBoxAndHandlerStops();
  void richTextShownLiterally();
};

// The last character decides: one above the period in code order gets a period, while the period
// itself and those below it do not. Hyphen (0x2D) and slash (0x2F) sit on either side of the
// period (0x2E) and pin the boundary.
void ErrorBoxTest::periodRule_data() {
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("shown");
  QTest::newRow("Japanese last character gets a period") << "'12x' は整数ではありません"
                                                         << "'12x' は整数ではありません.";
  QTest::newRow("closing parenthesis unchanged")
      << "'bind' API でWindows ソケットエラー: Address already in use (98)"
      << "'bind' API でWindows ソケットエラー: Address already in use (98)";
  QTest::newRow("period unchanged") << "done."
                                    << "done.";
  QTest::newRow("space unchanged") << "ends in space "
                                   << "ends in space ";
  QTest::newRow("hyphen (below the period) unchanged") << "a-"
                                                       << "a-";
  QTest::newRow("slash (above the period) gets one") << "a/"
                                                     << "a/.";
  QTest::newRow("digit gets one") << "非同期ソケットエラー 10053"
                                  << "非同期ソケットエラー 10053.";
  QTest::newRow("empty stays empty") << ""
                                     << "";
}

void ErrorBoxTest::periodRule() {
  QFETCH(QString, message);
  QFETCH(QString, shown);
  QCOMPARE(vx::ErrorBoxText(message), shown);
}

void ErrorBoxTest::boxLooksRight() {
  // With no parent to delete it, the box belongs to the caller.
  std::unique_ptr<QMessageBox> box(vx::MakeErrorBox(QStringLiteral("oops"), nullptr));
  QCOMPARE(box->windowTitle(), QStringLiteral("Vemtorix"));
  QCOMPARE(box->icon(), QMessageBox::Critical);
  QCOMPARE(box->textFormat(), Qt::PlainText);
  QCOMPARE(box->text(), QStringLiteral("oops."));
  QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(box->windowModality(), Qt::ApplicationModal);
}

// An error escaping a handler run through the dispatcher abandons the rest of
// the handler and is shown modally; the program then goes on. An error of a
// type not our own (from the standard library, say) is shown with its text.
void ErrorBoxTest::escapingErrorShowsBoxAndHandlerStops_data() {
  QTest::addColumn<bool>("foreign");
  QTest::addColumn<QString>("shown");
  QTest::newRow("our own error") << false << "アドレスが指定されていません.";
  QTest::newRow("a standard library error") << true << "disk full.";
}

void ErrorBoxTest::escapingErrorShowsBoxAndHandlerStops() {
  QFETCH(bool, foreign);
  QFETCH(QString, shown);
  TForm1 form;
  form.show();
  QString seen;
  // Queued before the dispatch, because Dispatch does not return until the box is closed; the
  // timer fires inside the box's own event loop. If no box is up, seen stays empty and the
  // comparison below fails.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen = box->text();
    // Pressing OK ends the box's loop and lets Dispatch return.
    box->button(QMessageBox::Ok)->click();
  });
  bool rest = false;
  vx::Dispatch([&] {
    if (foreign) throw std::runtime_error("disk full");
    throw vx::ESocketError(QStringLiteral("アドレスが指定されていません"));
    rest = true;
  });
  QCOMPARE(seen, shown);
  QVERIFY(!rest);
  QVERIFY(!QApplication::activeModalWidget());
}

void ErrorBoxTest::richTextShownLiterally() {
  QString message;
  try {
    // The text in quotes comes from the user's input, so markup can reach the box through an
    // ordinary conversion error. Were nothing thrown, the message would stay empty and the first
    // comparison would fail.
    vx::StrToInt(QStringLiteral("<b>1</b>"));
  } catch (const vx::Exception& e) {
    message = e.message();
  }
  std::unique_ptr<QMessageBox> box(vx::MakeErrorBox(message, nullptr));
  QCOMPARE(box->text(), QStringLiteral("'<b>1</b>' は整数ではありません."));
  QCOMPARE(box->textFormat(), Qt::PlainText);
  // Looks at the labels that actually draw the text, since the box's own format property does not
  // show how they render it. One plain-text label holding the tag is enough, as the box may have
  // others, such as its icon.
  const auto labels = box->findChildren<QLabel*>();
  const bool literal = std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
    return label->textFormat() == Qt::PlainText && label->text().contains(QStringLiteral("<b>"));
  });
  QVERIFY(literal);
}

QTEST_MAIN(ErrorBoxTest)
#include "tst_errorbox.moc"
