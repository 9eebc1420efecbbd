#include <QAccessible>
#include <QFontDatabase>
#include <QPainter>
#include <QProxyStyle>
#include <QRawFont>
#include <QStyleOptionButton>
#include <QTest>
#include <cmath>

#include "FormFixture.h"

namespace {

QAccessibleInterface* Accessible(QWidget* widget) {
  return QAccessible::queryAccessibleInterface(widget);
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
  names << Accessible(f->LabelServer)->text(QAccessible::Name);
  names.removeDuplicates();
  QCOMPARE(names.size(), expected.size() + 1);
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
  QAbstractButton* button = nullptr;
  for (QAbstractButton* b : f->PanelTop->findChildren<QAbstractButton*>()) {
    if (b->text() == caption) button = b;
  }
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
      return f->Memo->viewport()->grab().toImage();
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

QTEST_MAIN(LegibilityTest)
#include "tst_legibility.moc"
