// SPDX-License-Identifier: MIT
#include <QAccessible>
#include <QFontDatabase>
#include <QPainter>
#include <QProxyStyle>
#include <QRawFont>
#include <QStyleOptionButton>
#include <QTest>
#include <cmath>

#include "FormFixture.h"
#include "LogFixture.h"
#include "WindowStyle.h"

namespace {

QAccessibleInterface* Accessible(QWidget* widget) {
  return QAccessible::queryAccessibleInterface(widget);
}

QAbstractButton* ButtonCaptioned(const TForm1& form, const QString& caption) {
  for (QAbstractButton* button : form.PanelTop->findChildren<QAbstractButton*>()) {
    if (button->text() == caption) return button;
  }
  return nullptr;
}

// The pixels of an image that differ clearly from a blank rendering of the
// same control: the ink of what was drawn into it.
QList<QPoint> InkOf(const QImage& image, const QImage& blank) {
  QList<QPoint> ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (std::abs(qGray(image.pixel(x, y)) - qGray(blank.pixel(x, y))) > 60) ink << QPoint(x, y);
    }
  }
  return ink;
}

// A backslash runs from top left to bottom right: the ink of its upper half
// lies left of the ink of its lower half. A yen sign is symmetric.
bool LeansLikeBackslash(const QList<QPoint>& ink) {
  if (ink.isEmpty()) return false;
  int top = ink.front().y(), bottom = top;
  for (const QPoint& p : ink) top = qMin(top, p.y()), bottom = qMax(bottom, p.y());
  const double middle = (top + bottom) / 2.0;
  double upper = 0, lower = 0;
  int upperCount = 0, lowerCount = 0;
  for (const QPoint& p : ink) {
    if (p.y() < middle) upper += p.x(), ++upperCount;
    if (p.y() > middle) lower += p.x(), ++lowerCount;
  }
  if (!upperCount || !lowerCount) return false;
  return lower / lowerCount - upper / upperCount >= 2.0;
}

double Contrast(const QColor& a, const QColor& b) {
  return vx::ContrastRatio(a, b);
}

// The desktop palettes the window is checked in: Qt's own light one, the
// dark one of a KDE desktop (Breeze Dark), and GTK's Adwaita:dark as Qt's
// GTK theme gives it, whose highlight is darker than its window's text.
QPalette DesktopPalette(const QString& name) {
  if (name == "light") return QApplication::style()->standardPalette();
  const bool kde = name == "KDE dark";
  const QColor window = kde ? QColor(0x31, 0x36, 0x3b) : QColor(0x35, 0x35, 0x35);
  QPalette palette(window, window);
  for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
    palette.setColor(role, kde ? QColor(0xef, 0xf0, 0xf1) : QColor(0xee, 0xee, 0xec));
  palette.setColor(QPalette::Base, kde ? QColor(0x1b, 0x1e, 0x20) : QColor(0x2d, 0x2d, 0x2d));
  palette.setColor(QPalette::Highlight, kde ? QColor(0x3d, 0xae, 0xe9) : QColor(0x15, 0x53, 0x9e));
  palette.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
  return palette;
}

QPalette DesktopPalette(bool dark) {
  return DesktopPalette(QString::fromLatin1(dark ? "KDE dark" : "light"));
}

// A widget drawn as it is on the screen, at a device pixel ratio.
QImage Render(QWidget* widget, int ratio) {
  QImage image(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  widget->render(&image);
  return image;
}

// Gives the application a palette and tells every widget, as a running
// application does.
void UsePalette(const QPalette& palette) {
  QApplication::setPalette(palette);
  QEvent change(QEvent::ApplicationPaletteChange);
  for (QWidget* widget : QApplication::allWidgets()) QApplication::sendEvent(widget, &change);
}

// The strongest contrast against `ground` of any pixel in a rectangle.
double StrongestContrast(const QImage& image, const QRect& area, const QColor& ground) {
  double strongest = 1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x)
      strongest = std::max(strongest, Contrast(image.pixelColor(x, y), ground));
  }
  return strongest;
}

}  // namespace

class LegibilityTest : public QObject {
  Q_OBJECT

 private slots:
  void fieldsHaveDistinctNames();
  void hostFieldIsLabelled();
  void displayButtonsAreDescribed_data();
  void displayButtonsAreDescribed();
  void asciiGlyphsMatchReference_data();
  void asciiGlyphsMatchReference();
  void backslashIsNotYen_data();
  void backslashIsNotYen();
  void indicatorsFitAndStayWithTheirLetter_data();
  void indicatorsFitAndStayWithTheirLetter();
  void portFieldShowsFiveDigits();
  void styleIsFusionWhateverTheDesktop();
  void darkPaletteStaysReadable();
  void focusIsSeenOnEveryButton_data();
  void focusIsSeenOnEveryButton();
  void outlinesStandOutFromTheWindow_data();
  void outlinesStandOutFromTheWindow();
  void focusIsSeenOnEveryBox_data();
  void focusIsSeenOnEveryBox();
  void focusedFieldFrameStandsOut_data();
  void focusedFieldFrameStandsOut();
};

void LegibilityTest::fieldsHaveDistinctNames() {
  auto f = ShowForm();
  const QList<QPair<QWidget*, QString>> expected = {{f->EditServer, "Host"},
                                                    {f->EditPort, "Port"},
                                                    {f->EditNo, "Connection number"},
                                                    {f->Edit, "Line to send"},
                                                    {f->CheckMode, "Server mode"}};
  QStringList names;
  for (const auto& [widget, name] : expected) {
    QAccessibleInterface* access = Accessible(widget);
    QVERIFY(access);
    QCOMPARE(access->text(QAccessible::Name), name);
    names << access->text(QAccessible::Name);
  }
  names.removeDuplicates();
  QCOMPARE(names.size(), expected.size());
  QCOMPARE(Accessible(f->EditServer)->role(), QAccessible::EditableText);
}

void LegibilityTest::hostFieldIsLabelled() {
  auto f = ShowForm();
  QAccessibleInterface* host = Accessible(f->EditServer);
  QAccessibleInterface* label = Accessible(f->LabelServer);
  const auto labelledBy = host->relations(QAccessible::Label);
  QCOMPARE(labelledBy.size(), 1);
  QCOMPARE(labelledBy.front().first, label);
  const auto labels = label->relations(QAccessible::Labelled);
  QCOMPARE(labels.size(), 1);
  QCOMPARE(labels.front().first, host);
  // Screen readers read a field by its label: it is heard as what to type.
  QCOMPARE(label->text(QAccessible::Name), QStringLiteral("Host"));
  QCOMPARE(host->text(QAccessible::Name), QStringLiteral("Host"));
  QCOMPARE(f->LabelServer->text(), QStringLiteral("&Server"));
}

void LegibilityTest::displayButtonsAreDescribed_data() {
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QString>("description");
  QTest::newRow("T") << "T"
                     << "Show received data as text";
  QTest::newRow("B") << "B"
                     << "Show received data as hex escapes for every byte";
  QTest::newRow("N") << "N"
                     << "Show received data as text with escapes";
  QTest::newRow("CL") << "CL"
                      << "Clear the log";
}

void LegibilityTest::displayButtonsAreDescribed() {
  QFETCH(QString, caption);
  QFETCH(QString, description);
  auto f = ShowForm();
  QAbstractButton* button = ButtonCaptioned(*f, caption);
  QVERIFY(button);
  QAccessibleInterface* access = Accessible(button);
  QCOMPARE(access->text(QAccessible::Name), caption);
  QCOMPARE(access->text(QAccessible::Description), description);
  QCOMPARE(button->toolTip(), description);
}

void LegibilityTest::backslashIsNotYen_data() {
  QTest::addColumn<QString>("control");
  for (const char* name : {"EditServer", "EditPort", "EditNo", "Edit", "Memo"})
    QTest::newRow(name) << name;
}

// Each field and the log draws U+005C as a backslash, unlike U+00A5.
void LegibilityTest::backslashIsNotYen() {
  QFETCH(QString, control);
  auto f = ShowForm();
  f->Edit->setFocus();
  f->ButtonClear->setFocus();
  const QHash<QString, TEdit*> fields = {{"EditServer", f->EditServer},
                                         {"EditPort", f->EditPort},
                                         {"EditNo", f->EditNo},
                                         {"Edit", f->Edit}};
  const auto draw = [&](const QString& text) {
    if (control == "Memo") {
      f->Memo->ClearLines();
      f->AppendLine(text);
      return SettledImage(*f->Memo);
    }
    fields[control]->setText(text);
    return fields[control]->grab().toImage();
  };
  const QImage blank = draw(QStringLiteral(" "));
  const QList<QPoint> backslashInk = InkOf(draw(QStringLiteral("\\")), blank);
  const QList<QPoint> yenInk = InkOf(draw(QStringLiteral("\u00A5")), blank);
  QVERIFY(!backslashInk.isEmpty() && !yenInk.isEmpty());
  QVERIFY(backslashInk != yenInk);
  QVERIFY(LeansLikeBackslash(backslashInk));
  QVERIFY(!LeansLikeBackslash(yenInk));
}

namespace {

// A glyph drawn large with its capital letters 36 pixels high, its ink
// centred, on its baseline, then shrunk to a small grey grid, so that glyphs
// of different fonts can be compared by shape.
QImage GlyphShape(QFont font, QChar c) {
  font.setStyleStrategy(QFont::NoFontMerging);
  font.setPixelSize(48);
  const qreal capital = QFontMetricsF(font).tightBoundingRect(QStringLiteral("H")).height();
  font.setPixelSize(qRound(48 * 36 / capital));
  QImage image(160, 96, QImage::Format_Grayscale8);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QPointF(48, 70), QString(c));
  painter.end();
  int left = image.width(), right = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < 128) left = qMin(left, x), right = qMax(right, x);
    }
  }
  if (right < 0) return {};
  const QImage cut = image.copy((left + right) / 2 - 32, 0, 64, image.height());
  return cut.scaled(32, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Normalised correlation of two shapes, each blurred a little so that strokes
// a pixel apart still match.
double Similarity(const QImage& a, const QImage& b) {
  if (a.isNull() || b.isNull()) return -1;
  const auto blurred = [](const QImage& image) {
    QList<double> values;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        double sum = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int px = qBound(0, x + dx, image.width() - 1);
            const int py = qBound(0, y + dy, image.height() - 1);
            sum += 255 - qGray(image.pixel(px, py));
          }
        }
        values << sum;
      }
    }
    return values;
  };
  const QList<double> u = blurred(a), v = blurred(b);
  double uv = 0, uu = 0, vv = 0;
  for (qsizetype i = 0; i < u.size(); ++i) uv += u[i] * v[i], uu += u[i] * u[i], vv += v[i] * v[i];
  return uv / std::sqrt(uu * vv + 1e-9);
}

}  // namespace

void LegibilityTest::asciiGlyphsMatchReference_data() {
  QTest::addColumn<bool>("log");
  QTest::addColumn<QString>("reference");
  QTest::newRow("window font") << false << "DejaVu Sans";
  QTest::newRow("log font") << true << "DejaVu Sans Mono";
}

// The fonts in use have a glyph of their own for every printable ASCII
// character, and at the two places where Japanese fonts often draw JIS Roman
// instead of ASCII, U+005C and U+007E look like a backslash and a tilde of a
// Western reference font rather than a yen sign and an overline.
void LegibilityTest::asciiGlyphsMatchReference() {
  QFETCH(bool, log);
  QFETCH(QString, reference);
  auto f = ShowForm();
  const QFont font = log ? f->Memo->font() : f->font();
  const QRawFont raw = QRawFont::fromFont(font);
  QCOMPARE(raw.familyName(), QFontInfo(font).family());
  for (char c = 0x21; c < 0x7F; ++c) QVERIFY2(raw.supportsCharacter(QChar(c)), &c);
  const QList<std::pair<QChar, QChar>> places = {{u'\\', QChar(0xA5)}, {u'~', QChar(0x203E)}};
  for (const auto& [ascii, jis] : places) {
    const QImage shape = GlyphShape(font, ascii);
    const double asAscii = Similarity(shape, GlyphShape(QFont(reference), ascii));
    const double asJis = Similarity(shape, GlyphShape(QFont(reference), jis));
    QVERIFY2(asAscii > asJis, qPrintable(QString(ascii)));
  }
}

namespace {

// The columns of a widget's rendering that hold ink, told apart from the
// colour of its top-left pixel (the bar behind it).
QList<int> InkColumns(const QImage& image, int fromRow, int toRow) {
  const int background = qGray(image.pixel(0, 0));
  QList<int> columns;
  for (int x = 0; x < image.width(); ++x) {
    for (int y = fromRow; y <= toRow; ++y) {
      if (std::abs(qGray(image.pixel(x, y)) - background) > 40) {
        columns << x;
        break;
      }
    }
  }
  return columns;
}

}  // namespace

void LegibilityTest::indicatorsFitAndStayWithTheirLetter_data() {
  QTest::addColumn<QString>("caption");
  QTest::addColumn<bool>("checked");
  QTest::addColumn<int>("nextLeft");
  QTest::newRow("Ser&ver") << "Ser&ver" << false << 365;
  QTest::newRow("Ser&ver checked") << "Ser&ver" << true << 365;
  QTest::newRow("T") << "T" << false << 395;
  QTest::newRow("B checked") << "B" << true << 425;
  QTest::newRow("N") << "N" << false << 455;
}

// Each indicator is drawn whole inside its 12-pixel row, with the letter
// right after it and a wider gap before the next control's indicator.
void LegibilityTest::indicatorsFitAndStayWithTheirLetter() {
  QFETCH(QString, caption);
  QFETCH(bool, checked);
  QFETCH(int, nextLeft);
  auto f = ShowForm();
  QAbstractButton* button = ButtonCaptioned(*f, caption);
  QVERIFY(button);
  button->setChecked(checked);
  QCOMPARE(button->height(), 12);
  const bool radio = qobject_cast<QRadioButton*>(button);
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  const QRect indicator = button->style()->subElementRect(
      radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button);
  QVERIFY2(indicator.top() >= 1 && indicator.bottom() <= 10, "the indicator is clipped");
  QVERIFY(indicator.left() >= 0);
  const QImage image = button->grab().toImage();
  for (int row : {0, 11}) {
    for (int x : InkColumns(image, row, row)) QVERIFY2(x > indicator.right(), "clipped indicator");
  }
  const QList<int> ink = InkColumns(image, 1, 10);
  QVERIFY(!ink.isEmpty() && ink.front() >= indicator.left() && ink.front() <= indicator.right());
  int letterLeft = -1;
  for (int x : ink) {
    if (x > indicator.right()) {
      letterLeft = x;
      break;
    }
  }
  QVERIFY(letterLeft > 0);
  const int ownGap = letterLeft - indicator.right() - 1;
  const int nextGap = nextLeft - (button->x() + ink.back()) - 1;
  QVERIFY2(ownGap <= 4 && nextGap >= 2 * ownGap + 3,
           qPrintable(QStringLiteral("own gap %1, gap to the next %2").arg(ownGap).arg(nextGap)));
}

// "58953" fits the 40-pixel port field: the text is not scrolled whichever
// end the cursor is at.
void LegibilityTest::portFieldShowsFiveDigits() {
  auto f = ShowForm();
  QCOMPARE(f->EditPort->size(), QSize(40, 20));
  f->EditPort->setText(QStringLiteral("58953"));
  f->EditPort->setCursorPosition(0);
  const QImage atStart = f->EditPort->grab().toImage();
  f->EditPort->setCursorPosition(5);
  const QImage atEnd = f->EditPort->grab().toImage();
  QCOMPARE(atEnd, atStart);
  f->EditPort->setText(QStringLiteral("8953"));
  QVERIFY(f->EditPort->grab().toImage() != atEnd);
}

void LegibilityTest::styleIsFusionWhateverTheDesktop() {
  QApplication::setStyle(QStringLiteral("Windows"));
  auto f = ShowForm();
  auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
  QVERIFY(style);
  QCOMPARE(style->baseStyle()->name(), QStringLiteral("fusion"));
  QCOMPARE(f->EditPort->style(), style);
}

// When the desktop turns to a dark palette, the window, the fields and the
// log take its colours: light text on dark ground.
void LegibilityTest::darkPaletteStaysReadable() {
  auto f = ShowForm();
  const QPalette before = QApplication::palette();
  QPalette dark(QColor(0x31, 0x36, 0x3b), QColor(0x23, 0x26, 0x29));
  dark.setColor(QPalette::WindowText, QColor(0xfc, 0xfc, 0xfc));
  dark.setColor(QPalette::ButtonText, QColor(0xfc, 0xfc, 0xfc));
  dark.setColor(QPalette::Text, QColor(0xfc, 0xfc, 0xfc));
  dark.setColor(QPalette::Base, QColor(0x1b, 0x1e, 0x20));
  QApplication::setPalette(dark);
  // A running application tells every widget; one in a test is not running.
  QEvent change(QEvent::ApplicationPaletteChange);
  for (QWidget* widget : QApplication::allWidgets()) QApplication::sendEvent(widget, &change);
  f->AppendLine(QStringLiteral("<R> reply"));
  const QImage window = f->grab().toImage();
  QCOMPARE(window.pixelColor(2, 2), dark.color(QPalette::Button));
  QVERIFY(qGray(f->Memo->viewport()->grab().toImage().pixel(400, 200)) < 64);
  for (QWidget* w : QList<QWidget*>{f->EditServer, f->Memo->viewport(), f->CheckMode}) {
    const QImage image = w->grab().toImage();
    int lightest = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) lightest = qMax(lightest, qGray(image.pixel(x, y)));
    }
    QVERIFY2(lightest > 200, qPrintable(w->metaObject()->className()));
  }
  f.reset();
  QApplication::setPalette(before);
}

// A focused button shows a ring inside its edge that stands out from the
// button by at least 3:1 and is not the default button's frame: Connect,
// which is the default button, looks different with and without the focus.
void LegibilityTest::focusIsSeenOnEveryButton_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<bool>("dark");
  for (bool dark : {false, true}) {
    for (const char* button : {"ButtonConnect", "ButtonClear", "ButtonSend"}) {
      QTest::addRow("%s, %s", button, dark ? "dark" : "light") << button << dark;
    }
  }
}

void LegibilityTest::focusIsSeenOnEveryButton() {
  QFETCH(QString, button);
  QFETCH(bool, dark);
  auto f = ShowForm();
  const QPalette before = QApplication::palette();
  UsePalette(DesktopPalette(dark));
  TButton* target = QHash<QString, TButton*>{
      {"ButtonConnect", f->ButtonConnect},
      {"ButtonClear", f->ButtonClear},
      {"ButtonSend",
       f->ButtonSend}}.value(button);
  QVERIFY(target);
  target->setEnabled(true);
  f->Memo->setFocus();
  QTRY_VERIFY(!target->hasFocus());
  const QImage without = target->grab().toImage();
  target->setFocus(Qt::OtherFocusReason);
  QTRY_VERIFY(target->hasFocus());
  const QImage with = target->grab().toImage();
  UsePalette(before);
  int changed = 0;
  for (int y = 0; y < with.height(); ++y) {
    for (int x = 0; x < with.width(); ++x) changed += with.pixel(x, y) != without.pixel(x, y);
  }
  QVERIFY2(changed >= with.width(), qPrintable(QString::number(changed)));
  const int middle = with.height() / 2;
  const double ring = Contrast(with.pixelColor(2, middle), without.pixelColor(2, middle));
  QVERIFY2(ring >= 3.0, qPrintable(QString::number(ring)));
}

// The frames of the host and port fields and the indicators of the unchecked
// boxes stand out from the window by at least 3:1, light or dark.
void LegibilityTest::outlinesStandOutFromTheWindow_data() {
  QTest::addColumn<QString>("palette");
  QTest::newRow("light") << "light";
  QTest::newRow("dark") << "KDE dark";
  QTest::newRow("Adwaita dark") << "Adwaita dark";
}

void LegibilityTest::outlinesStandOutFromTheWindow() {
  QFETCH(QString, palette);
  auto f = ShowForm();
  const QPalette before = QApplication::palette();
  UsePalette(DesktopPalette(palette));
  const QColor window = f->palette().color(QPalette::Window);
  const QImage bar = f->PanelTop->grab().toImage();
  UsePalette(before);
  for (QWidget* field :
       {static_cast<QWidget*>(f->EditServer), static_cast<QWidget*>(f->EditPort)}) {
    const QRect frame = field->geometry();
    const QColor edge = bar.pixelColor(frame.left(), frame.center().y());
    const QColor top = bar.pixelColor(frame.center().x(), frame.top());
    QVERIFY2(Contrast(edge, window) >= 3.0 && Contrast(top, window) >= 3.0,
             qPrintable(field->accessibleName()));
  }
  // Where host and port meet, the frames keep them apart.
  const QRect port = f->EditPort->geometry();
  QVERIFY(Contrast(bar.pixelColor(port.left(), port.center().y()), window) >= 3.0);
  for (QAbstractButton* box :
       {static_cast<QAbstractButton*>(f->CheckMode), static_cast<QAbstractButton*>(f->RadioText)}) {
    QVERIFY(!box->isChecked());
    const QRect indicator(box->x(), box->y(), 10, 10);
    const double contrast = StrongestContrast(bar, indicator, window);
    QVERIFY2(contrast >= 3.0, qPrintable(box->text() + u' ' + QString::number(contrast)));
  }
}

namespace {

// Every palette at scale 1 and 2, one row each, for a control.
// A row for each control, palette and scale.
void AddPaletteRows(std::initializer_list<const char*> controls) {
  QTest::addColumn<QString>("control");
  QTest::addColumn<QString>("palette");
  QTest::addColumn<int>("ratio");
  for (const char* control : controls) {
    for (const char* palette : {"light", "KDE dark", "Adwaita dark"}) {
      for (int ratio : {1, 2}) {
        QTest::addRow("%s, %s, scale %d", control, palette, ratio)
            << QString::fromLatin1(control) << QString::fromLatin1(palette) << ratio;
      }
    }
  }
}

// The bar a control sits on, drawn without and then with the focus on it,
// in a palette, and the window's colour in that palette.
struct FocusShots {
  QImage without;
  QImage with;
  QColor window;
};

FocusShots WithoutAndWithFocus(TForm1& form, QWidget* control, const QString& palette, int ratio) {
  const QPalette before = QApplication::palette();
  UsePalette(DesktopPalette(palette));
  FocusShots shots;
  shots.window = form.palette().color(QPalette::Window);
  form.Memo->setFocus();
  if (QTest::qWaitFor([&] { return !control->hasFocus(); })) {
    shots.without = Render(control->parentWidget(), ratio);
    control->setFocus(Qt::TabFocusReason);
    if (QTest::qWaitFor([&] { return control->hasFocus(); }))
      shots.with = Render(control->parentWidget(), ratio);
  }
  UsePalette(before);
  return shots;
}

}  // namespace

// A focused check box or radio button shows a ring around its letter that
// stands out from the window by at least 3:1: outside the indicator, where
// the checked state is shown, so that the one is not taken for the other; in
// every palette, at scale 1 and 2.
void LegibilityTest::focusIsSeenOnEveryBox_data() {
  AddPaletteRows({"CheckMode", "RadioNormal"});
}

void LegibilityTest::focusIsSeenOnEveryBox() {
  QFETCH(QString, control);
  QFETCH(QString, palette);
  QFETCH(int, ratio);
  auto f = ShowForm();
  QAbstractButton* box = control == "CheckMode" ? static_cast<QAbstractButton*>(f->CheckMode)
                                                : static_cast<QAbstractButton*>(f->RadioNormal);
  const auto [without, with, window] = WithoutAndWithFocus(*f, box, palette, ratio);
  QVERIFY(!with.isNull());
  const QRect area(box->geometry().topLeft() * ratio, box->size() * ratio);
  const int indicatorRight = (box->x() + 10) * ratio;
  int ring = 0;
  double strongest = 1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = indicatorRight; x <= area.right(); ++x) {
      if (with.pixel(x, y) == without.pixel(x, y)) continue;
      ++ring;
      strongest = std::max(strongest, Contrast(with.pixelColor(x, y), window));
    }
  }
  QVERIFY2(ring >= 2 * area.height(), qPrintable(QString::number(ring)));
  QVERIFY2(strongest >= 3.0, qPrintable(QString::number(strongest)));
}

// A focused field's frame stands out from the window by at least 3:1 and
// never less than the frame of the same field without the focus; in every
// palette, at scale 1 and 2.
void LegibilityTest::focusedFieldFrameStandsOut_data() {
  AddPaletteRows({"EditServer", "EditNo"});
}

void LegibilityTest::focusedFieldFrameStandsOut() {
  QFETCH(QString, control);
  QFETCH(QString, palette);
  QFETCH(int, ratio);
  auto f = ShowForm();
  TEdit* field = control == "EditServer" ? f->EditServer : f->EditNo;
  const auto [without, with, window] = WithoutAndWithFocus(*f, field, palette, ratio);
  QVERIFY(!with.isNull());
  const QRect frame = field->geometry();
  // The outermost pixel of the left, top and bottom edges, at their middle.
  const QList<QPoint> edges = {{frame.left() * ratio, frame.center().y() * ratio},
                               {frame.center().x() * ratio, frame.top() * ratio},
                               {frame.center().x() * ratio, (frame.bottom() + 1) * ratio - 1}};
  for (const QPoint& at : edges) {
    const double focused = Contrast(with.pixelColor(at), window);
    const double plain = Contrast(without.pixelColor(at), window);
    QVERIFY2(focused >= 3.0 && focused >= plain,
             qPrintable(QStringLiteral("focused %1, without focus %2").arg(focused).arg(plain)));
  }
}

QTEST_MAIN(LegibilityTest)
#include "tst_legibility.moc"
