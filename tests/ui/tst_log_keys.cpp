// SPDX-License-Identifier: MIT
// The traffic log from the keyboard and the mouse: caret keys, keyboard
// selection, Escape, the context menu by key, word and line clicks, and the
// caret and focus frame, with real key and mouse events.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "FormFixture.h"
#include "LogFixture.h"

namespace {

const QStringList kLines = {"hello world", "second line", "あいうえ", "<R> x_y, z"};

std::unique_ptr<TrafficLog> LogWithLines(QSize size = {300, 120}) {
  auto log = ShownFocusedLog(size);
  if (log) {
    for (const QString& line : kLines) log->AppendLine(line);
  }
  return log;
}

// What a popup menu showed, read while it was open, and how many opened.
struct MenuSeen {
  QStringList texts;
  QStringList shortcuts;
  QList<bool> enabled;
  QPoint topLeft;
  int menus = 0;
};

// Runs `open`, which is expected to open one popup menu; reads the menu, then
// runs `inMenu` on it (which should close it). Any further menu is counted
// and closed.
MenuSeen WithPopupMenu(const std::function<void()>& open,
                       const std::function<void(QMenu*)>& inMenu) {
  MenuSeen seen;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // Acted on once the window system has activated it: an activation that
    // came after the menu had closed would take the log's window's away.
    if (!menu || !menu->isVisible() || QGuiApplication::focusWindow() != menu->windowHandle()) {
      return;
    }
    if (++seen.menus > 1) {
      menu->close();
      return;
    }
    for (QAction* action : menu->actions()) {
      seen.texts << action->text();
      seen.shortcuts << action->shortcut().toString(QKeySequence::NativeText);
      seen.enabled << action->isEnabled();
    }
    seen.topLeft = menu->geometry().topLeft();
    inMenu(menu);
    if (menu->isVisible()) menu->close();
  });
  poll.start();
  open();
  QTest::qWait(50);
  return seen;
}

}  // namespace

class LogKeysTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void caretKeysMoveAndScroll_data();
  void caretKeysMoveAndScroll();
  void shiftSelects_data();
  void shiftSelects();
  void verticalMovesKeepTheColumn();
  void escapeClearsSelectionOnly();
  void menuKeyOpensMenuAtCaret_data();
  void menuKeyOpensMenuAtCaret();
  void rightClickOpensMenuAtPointer();
  void wordAndLineClicks_data();
  void wordAndLineClicks();
  void appendMovesCaretToEnd();
  void paintsCaretAndFocusFrame();
  void windowKeysInTheLog();
};

void LogKeysTest::init() {
  QGuiApplication::clipboard()->setText(QStringLiteral("marker"));
}

// From the caret on the first shown row (line 50 of 200), a key moves the
// caret to a line and scrolls the least that shows it.
void LogKeysTest::caretKeysMoveAndScroll_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<int>("caretRows");  // added to 50, then pages
  QTest::addColumn<int>("caretPages");
  QTest::addColumn<int>("topRows");
  QTest::addColumn<int>("topPages");
  QTest::addColumn<int>("byte");  // -1: the end of the caret's line
  QTest::newRow("Up scrolls one row") << "Up" << -1 << 0 << -1 << 0 << 2;
  QTest::newRow("Down within the page") << "Down" << 1 << 0 << 0 << 0 << 2;
  QTest::newRow("PgUp") << "PgUp" << 0 << -1 << 0 << -1 << 2;
  QTest::newRow("PgDown") << "PgDown" << 0 << 1 << 0 << 1 << 2;
  QTest::newRow("Home") << "Home" << 0 << 0 << 0 << 0 << 0;
  QTest::newRow("End") << "End" << 0 << 0 << 0 << 0 << -1;
  QTest::newRow("Left") << "Left" << 0 << 0 << 0 << 0 << 1;
  QTest::newRow("Right") << "Right" << 0 << 0 << 0 << 0 << 3;
  QTest::newRow("Ctrl+Home") << "Ctrl+Home" << -1000 << 0 << -1000 << 0 << 0;
  QTest::newRow("Ctrl+End") << "Ctrl+End" << 1000 << 0 << 1000 << 0 << -1;
  QTest::newRow("Alt+Up moves nothing") << "Alt+Up" << 0 << 0 << 0 << 0 << 2;
}

void LogKeysTest::caretKeysMoveAndScroll() {
  QFETCH(QString, key);
  QFETCH(int, caretRows);
  QFETCH(int, caretPages);
  QFETCH(int, topRows);
  QFETCH(int, topPages);
  QFETCH(int, byte);
  auto log = ShownFocusedLog({300, 100});
  QVERIFY(log);
  for (int i = 0; i < 200; ++i) log->AppendLine(QStringLiteral("line %1").arg(i));
  const std::int64_t page = log->RowCount() - log->TopRow();
  const std::int64_t lastTop = log->TopRow();
  // Appends in a stream bring the scroll bar up to date a moment later.
  QTRY_COMPARE(log->verticalScrollBar()->maximum(), lastTop);
  log->verticalScrollBar()->setValue(50);
  QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, CellCentre(*log, 0, 2) - QPoint(3, 0));
  QCOMPARE(log->Caret(), (LogPosition{50, 2}));
  PressKeys(log.get(), key);
  const std::int64_t line = std::clamp<std::int64_t>(50 + caretRows + caretPages * page, 0, 199);
  const auto lineEnd = static_cast<std::int64_t>(log->Content().Line(line).size());
  QCOMPARE(log->Caret(), (LogPosition{line, byte < 0 ? lineEnd : byte}));
  QCOMPARE(log->Anchor(), log->Caret());
  QCOMPARE(log->TopRow(), std::clamp<std::int64_t>(50 + topRows + topPages * page, 0, lastTop));
  QCOMPARE(log->verticalScrollBar()->value(), log->TopRow());
}

// Keys that place the caret, then keys that select; what Ctrl+C copies.
void LogKeysTest::shiftSelects_data() {
  QTest::addColumn<QString>("place");
  QTest::addColumn<QString>("select");
  QTest::addColumn<QString>("selected");
  const QString fiveRight = "Shift+Right, Shift+Right, Shift+Right, Shift+Right, Shift+Right";
  QTest::newRow("Shift+Right") << "Ctrl+Home" << fiveRight << "hello";
  QTest::newRow("Shift+End") << "Ctrl+Home"
                             << "Shift+End"
                             << "hello world";
  QTest::newRow("Shift+Home backwards") << "Ctrl+Home, End"
                                        << "Shift+Home"
                                        << "hello world";
  QTest::newRow("Ctrl+Shift+Right takes a word") << "Ctrl+Home"
                                                 << "Ctrl+Shift+Right"
                                                 << "hello";
  QTest::newRow("Ctrl+Shift+Left takes a word") << "Ctrl+Home, End"
                                                << "Ctrl+Shift+Left"
                                                << "world";
  QTest::newRow("Ctrl+Shift+Left twice passes the blank") << "Ctrl+Home, End"
                                                          << "Ctrl+Shift+Left, Ctrl+Shift+Left"
                                                          << "hello world";
  QTest::newRow("Ctrl+Shift+Right twice passes the blank") << "Ctrl+Home"
                                                           << "Ctrl+Shift+Right, Ctrl+Shift+Right"
                                                           << "hello world";
  QTest::newRow("Shift+Down keeps the column") << "Ctrl+Home, Right, Right"
                                               << "Shift+Down"
                                               << "llo world\nse";
  QTest::newRow("Shift+Left over a line break") << "Ctrl+End, Home"
                                                << "Shift+Left"
                                                << "\n";
  QTest::newRow("Shift+Right over wide characters") << "Ctrl+End, Up, Home"
                                                    << "Shift+Right, Shift+Right"
                                                    << "あい";
  QTest::newRow("Shift+Up past a shorter line's end") << "Ctrl+End"
                                                      << "Shift+Up"
                                                      << "\n<R> x_y, z";
  QTest::newRow("Ctrl+Shift+End") << "Ctrl+Home, Down"
                                  << "Ctrl+Shift+End"
                                  << "second line\nあいうえ\n<R> x_y, z";
  QTest::newRow("Shift+PgDown") << "Ctrl+Home"
                                << "Shift+PgDown"
                                << "hello world\nsecond line\nあいうえ\n";
  QTest::newRow("a move without Shift drops the selection") << "Ctrl+Home"
                                                            << "Shift+End, Left"
                                                            << "";
}

void LogKeysTest::shiftSelects() {
  QFETCH(QString, place);
  QFETCH(QString, select);
  QFETCH(QString, selected);
  auto log = LogWithLines();
  QVERIFY(log);
  PressKeys(log.get(), place);
  QCOMPARE(log->Anchor(), log->Caret());
  PressKeys(log.get(), select + ", Ctrl+C");
  QCOMPARE(log->SelectedText(), selected);
  QCOMPARE(QGuiApplication::clipboard()->text(), selected.isEmpty() ? "marker" : selected);
}

// Up and Down walk the rows of a wrapped line and come back to the cell
// where they started, past a shorter line on the way.
void LogKeysTest::verticalMovesKeepTheColumn() {
  auto log = ShownFocusedLog({300, 120});
  QVERIFY(log);
  const int columns = log->ColumnCount();
  log->AppendLine(QString(columns * 2 + 5, 'a'));
  log->AppendLine(QStringLiteral("ab"));
  log->AppendLine(QString(20, 'c'));
  PressKeys(log.get(), "Ctrl+End, Left, Left, Left, Left, Left");  // cell 15
  PressKeys(log.get(), "Up");
  QCOMPARE(log->Caret(), (LogPosition{1, 2}));
  PressKeys(log.get(), "Up");
  QCOMPARE(log->Caret(), (LogPosition{0, columns * 2 + 5}));
  PressKeys(log.get(), "Up");
  QCOMPARE(log->Caret(), (LogPosition{0, columns + 15}));
  PressKeys(log.get(), "Up, Up");
  QCOMPARE(log->Caret(), (LogPosition{0, 15}));
  PressKeys(log.get(), "Down, Down, Down, Down");
  QCOMPARE(log->Caret(), (LogPosition{2, 15}));
}

// Escape clears the selection and is kept from the window: a dialog around
// the log stays open, also when nothing was selected.
void LogKeysTest::escapeClearsSelectionOnly() {
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  auto* log = new TrafficLog(&dialog);
  auto* field = new QLineEdit(&dialog);
  layout->addWidget(log);
  layout->addWidget(field);
  dialog.show();
  dialog.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&dialog));
  log->AppendLine(QStringLiteral("some text"));
  log->setFocus();
  PressKeys(log, "Ctrl+A");
  QCOMPARE(log->SelectedText(), QStringLiteral("some text"));
  PressKeys(log, "Esc");
  QCOMPARE(log->SelectedText(), QString());
  QCOMPARE(log->Caret(), (LogPosition{0, 9}));
  PressKeys(log, "Esc");
  QVERIFY(dialog.isVisible());
  QCOMPARE(QApplication::focusWidget(), log);
  field->setFocus();
  PressKeys(field, "Esc");
  QVERIFY(!dialog.isVisible());
}

// Shift+F10 and the menu key open Copy and Select All with their shortcuts
// just below the caret; Copy only when text is selected.
void LogKeysTest::menuKeyOpensMenuAtCaret_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<bool>("selection");
  QTest::newRow("Shift+F10") << "Shift+F10" << false;
  QTest::newRow("Shift+F10 with a selection") << "Shift+F10" << true;
  QTest::newRow("Menu") << "Menu" << false;
  QTest::newRow("Menu with a selection") << "Menu" << true;
}

void LogKeysTest::menuKeyOpensMenuAtCaret() {
  QFETCH(QString, key);
  QFETCH(bool, selection);
  auto log = LogWithLines();
  QVERIFY(log);
  PressKeys(log.get(), "Ctrl+Home, Down, Right, Right");
  if (selection) PressKeys(log.get(), "Shift+Right");
  const QPoint caret = log->viewport()->mapToGlobal(log->CharacterRect(log->Caret()).bottomLeft());
  // Up wraps to the last item, Select All, and Return chooses it.
  const MenuSeen seen = WithPopupMenu([&] { PressKeys(log.get(), key); },
                                      [](QMenu* menu) { PressKeys(menu, "Up, Return"); });
  QCOMPARE(seen.menus, 1);
  QCOMPARE(seen.texts, (QStringList{"Copy", "Select All"}));
  QCOMPARE(seen.shortcuts, (QStringList{"Ctrl+C", "Ctrl+A"}));
  QCOMPARE(seen.enabled, (QList<bool>{selection, true}));
  QVERIFY((seen.topLeft - caret).manhattanLength() <= 2);
  QCOMPARE(log->SelectedText(), log->Text());
  // The window system gives the log's window back its activation after the
  // menu has closed, on a later loop turn.
  QTRY_COMPARE(QApplication::focusWidget(), log.get());
}

void LogKeysTest::rightClickOpensMenuAtPointer() {
  auto log = LogWithLines();
  QVERIFY(log);
  const QPoint at = CellCentre(*log, 1, 20);
  const QPoint global = log->viewport()->mapToGlobal(at);
  const MenuSeen seen = WithPopupMenu(
      [&] {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, global);
        QApplication::sendEvent(log->viewport(), &event);
      },
      [](QMenu* menu) { PressKeys(menu, "Esc"); });
  QCOMPARE(seen.texts, (QStringList{"Copy", "Select All"}));
  QCOMPARE(seen.topLeft, global);
  QCOMPARE(log->SelectedText(), QString());
}

// A double-click selects the word (or blank run, or other character) under
// the pointer; one more click selects the line.
void LogKeysTest::wordAndLineClicks_data() {
  QTest::addColumn<QPoint>("cell");  // row, column
  QTest::addColumn<QString>("word");
  QTest::newRow("second word") << QPoint(0, 7) << "world";
  QTest::newRow("last letter of a word") << QPoint(0, 4) << "hello";
  QTest::newRow("the blank between words") << QPoint(0, 5) << " ";
  QTest::newRow("Japanese letters") << QPoint(2, 3) << "あいうえ";
  QTest::newRow("punctuation alone") << QPoint(3, 0) << "<";
  QTest::newRow("underscore joins a word") << QPoint(3, 5) << "x_y";
  QTest::newRow("past the end of a line") << QPoint(1, 30) << "line";
}

void LogKeysTest::wordAndLineClicks() {
  QFETCH(QPoint, cell);
  QFETCH(QString, word);
  QGuiApplication::styleHints()->setMouseDoubleClickInterval(5000);
  auto log = LogWithLines();
  QVERIFY(log);
  QWidget* view = log->viewport();
  const QPoint at = CellCentre(*log, cell.x(), cell.y());
  QTest::mouseDClick(view, Qt::LeftButton, {}, at);
  PressKeys(log.get(), "Ctrl+C");
  QCOMPARE(QGuiApplication::clipboard()->text(), word);
  QTest::mouseClick(view, Qt::LeftButton, {}, at);
  PressKeys(log.get(), "Ctrl+C");
  QCOMPARE(QGuiApplication::clipboard()->text(), kLines[cell.x()]);
  QTest::mouseClick(view, Qt::LeftButton, {}, at);
  QCOMPARE(log->SelectedText(), QString());
}

// An append puts a lone caret at the new end; a selection stays, and the
// end is scrolled into view either way.
void LogKeysTest::appendMovesCaretToEnd() {
  auto log = ShownFocusedLog({300, 60});
  QVERIFY(log);
  for (int i = 0; i < 50; ++i) log->AppendLine(QStringLiteral("line %1").arg(i));
  PressKeys(log.get(), "Ctrl+Home, Down");
  QCOMPARE(log->TopRow(), 0);
  log->AppendLine(QStringLiteral("new"));
  QCOMPARE(log->Caret(), (LogPosition{50, 3}));
  QCOMPARE(log->Anchor(), log->Caret());
  QCOMPARE(log->TopRow() + log->verticalScrollBar()->pageStep(), log->RowCount());
  PressKeys(log.get(), "Ctrl+Home, Shift+Right, Shift+Right");
  log->AppendLine(QStringLiteral("newer"));
  QCOMPARE(log->SelectedText(), QStringLiteral("li"));
  QCOMPARE(log->TopRow() + log->verticalScrollBar()->pageStep(), log->RowCount());
  PressKeys(log.get(), "Right");
  QCOMPARE(log->Caret(), (LogPosition{0, 3}));
}

// With the focus, a frame in the highlight colour runs round the log and a
// caret stands before the character it is at; without it, neither.
void LogKeysTest::paintsCaretAndFocusFrame() {
  auto log = LogWithLines();
  QVERIFY(log);
  PressKeys(log.get(), "Ctrl+Home, Down, Down, Down, Right, Right, Right, Right");
  const QRgb highlight = log->palette().color(QPalette::Highlight).rgb();
  const QRgb textColour = log->palette().color(QPalette::Text).rgb();
  const QRect caret = log->CharacterRect(log->Caret());
  const auto frameAndCaret = [&](const QImage& image) {
    int frame = 0;
    for (int x = 0; x < image.width(); ++x) frame += image.pixel(x, 0) == highlight;
    for (int y = 0; y < image.height(); ++y) frame += image.pixel(0, y) == highlight;
    int caretPixels = 0;
    for (int y = caret.top(); y <= caret.bottom(); ++y) {
      caretPixels += image.pixel(caret.left(), y) == textColour;
    }
    return std::pair{frame, caretPixels};
  };
  const auto [frame, caretPixels] = frameAndCaret(log->viewport()->grab().toImage());
  QVERIFY(frame >= log->viewport()->width() + log->viewport()->height() - 4);
  QCOMPARE(caretPixels, caret.height());
  log->clearFocus();
  const auto [frameAfter, caretAfter] = frameAndCaret(log->viewport()->grab().toImage());
  QCOMPARE(frameAfter, 0);
  QVERIFY(caretAfter < caret.height() / 2);
}

// In the window: Tab reaches the log from "CL", the menu key opens its menu,
// Escape and Enter change nothing else, and Tab leaves for the number field.
void LogKeysTest::windowKeysInTheLog() {
  auto form = ShowForm();
  form->ButtonClear->setFocus(Qt::TabFocusReason);
  PressKeys(form->ButtonClear, "Tab");
  QCOMPARE(QApplication::focusWidget(), form->Memo);
  const QString before = form->Memo->Text();
  const MenuSeen seen = WithPopupMenu([&] { PressKeys(form->Memo, "Shift+F10"); },
                                      [](QMenu* menu) { PressKeys(menu, "Esc"); });
  QCOMPARE(seen.texts, (QStringList{"Copy", "Select All"}));
  form->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(form.get()));
  QTRY_COMPARE(QApplication::focusWidget(), form->Memo);
  PressKeys(form->Memo, "Ctrl+Home, Shift+End, Esc, Return, Enter, Home, Shift+Down");
  QTest::qWait(200);
  QCOMPARE(form->Memo->Text(), before);
  QCOMPARE(form->ButtonConnect->text(), QStringLiteral("&Connect"));
  QVERIFY(form->isVisible());
  QCOMPARE(form->Memo->SelectedText(), QStringLiteral("Kedo software  Vemtorix ver.0.03\n"));
  PressKeys(form->Memo, "Tab");
  QCOMPARE(QApplication::focusWidget(), form->EditNo);
}

QTEST_MAIN(LogKeysTest)
#include "tst_log_keys.moc"
