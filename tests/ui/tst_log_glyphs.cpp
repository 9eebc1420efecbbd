// SPDX-License-Identifier: MIT
// How the log draws characters that no installed font has: as the mark Qt
// draws for such a character, without having Qt search the fonts for their
// script; characters that a font has are drawn by Qt as before.
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
#include <memory>

#include "FontCoverage.h"
#include "LogFixture.h"
#include "MessageFilters.h"
#include "TrafficLog.h"
#include "TrafficLogGrid.h"

namespace {

QFont LogFont() {
  QFont font;
  font.setFamilies({QStringLiteral("VL Gothic"), QStringLiteral("IPAGothic")});
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPixelSize(12);
  return font;
}

constexpr QPointF kBaseline(4, 16);

QImage Blank() {
  QImage image(48, 24, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

// The character as the log's grid draws it.
QImage ByGrid(char32_t code) {
  TrafficLogGrid grid;
  grid.SetFont(LogFont());
  QImage image = Blank();
  QPainter painter(&image);
  painter.setPen(Qt::black);
  painter.setFont(LogFont());
  const QByteArray utf8 = QString::fromUcs4(&code, 1).toUtf8();
  grid.DrawRow(painter, {utf8.constData(), static_cast<std::size_t>(utf8.size())}, kBaseline.x(),
               kBaseline.y());
  return image;
}

// The character as Qt draws it in the same font.
QImage ByQt(char32_t code) {
  QImage image = Blank();
  QPainter painter(&image);
  painter.setPen(Qt::black);
  painter.setFont(LogFont());
  painter.drawText(kBaseline, QString::fromUcs4(&code, 1));
  return image;
}

// Characters of scripts that Qt draws only with a font that has shaping
// tables for them: Syriac, Thaana, Devanagari, Bengali, Tamil, Sinhala, Khmer.
const char32_t kShapedScripts[] = {0x0710, 0x0780, 0x0905, 0x0985, 0x0B95, 0x0D85, 0x1780};
// Vai, a script that needs no shaping tables.
constexpr char32_t kPlainMissing = 0xA500;

// A log of one line, not shown, that takes no focus (no caret, no frame).
std::unique_ptr<TrafficLog> LogOf(const QString& line) {
  auto log = std::make_unique<TrafficLog>();
  log->setFocusPolicy(Qt::NoFocus);
  log->setFont(LogFont());
  log->resize(300, 120);
  log->AppendLine(line);
  return log;
}

}  // namespace

class LogGlyphsTest : public QObject {
  Q_OBJECT

 private slots:
  void missingCharacterDrawnAsQtsMark_data();
  void missingCharacterDrawnAsQtsMark();
  void coveredCharacterDrawnByQt_data();
  void coveredCharacterDrawnByQt();
  void missingScriptsNotSearched();
  void charactersLookedUpAfterThePaint();
};

void LogGlyphsTest::missingCharacterDrawnAsQtsMark_data() {
  QTest::addColumn<char32_t>("code");
  QTest::newRow("Vai") << kPlainMissing;
  QTest::newRow("Devanagari") << char32_t{0x0905};
  QTest::newRow("Syriac") << char32_t{0x0710};
  QTest::newRow("Khmer") << char32_t{0x1780};
}

// Qt draws a Vai letter that no font has as its missing-glyph mark: the
// log draws every character that no font has exactly so, and visibly.
void LogGlyphsTest::missingCharacterDrawnAsQtsMark() {
  QFETCH(char32_t, code);
  if (fontcoverage::AnyFontHas(code) || fontcoverage::AnyFontHas(kPlainMissing)) {
    QSKIP("an installed font has the character");
  }
  const QImage drawn = ByGrid(code);
  QCOMPARE(drawn, ByQt(kPlainMissing));
  QVERIFY(drawn != Blank());
}

void LogGlyphsTest::coveredCharacterDrawnByQt_data() {
  QTest::addColumn<char32_t>("code");
  // N'Ko: DejaVu Sans has it, shaping tables included, though fontconfig
  // does not count the font as one for the language.
  QTest::newRow("N'Ko") << char32_t{0x07C0};
  QTest::newRow("Hebrew") << char32_t{0x05D0};
  QTest::newRow("Georgian") << char32_t{0x10A0};
  QTest::newRow("kanji") << char32_t{0x4E00};
  QTest::newRow("Latin-1") << char32_t{0x00E9};
}

// A font has them, and Qt's search for their script finds it without a
// warning reaching the program's output.
void LogGlyphsTest::coveredCharacterDrawnByQt() {
  QTest::failOnWarning(QRegularExpression(QStringLiteral("OpenType support missing")));
  QFETCH(char32_t, code);
  if (!fontcoverage::AnyFontHas(code)) QSKIP("no installed font has the character");
  const QImage drawn = ByGrid(code);
  QCOMPARE(drawn, ByQt(code));
  QVERIFY(drawn != ByQt(kPlainMissing));
}

// Qt searches the fonts for a script the first time a thread measures or
// draws text of it in a font, warning of each font without shaping tables
// for it, and keeps what it found. After the log has painted characters of
// such scripts that no font has, measuring each of them still has Qt search:
// the log did not.
void LogGlyphsTest::missingScriptsNotSearched() {
  QString line;
  for (const char32_t code : kShapedScripts) {
    if (fontcoverage::AnyFontHas(code)) QSKIP("an installed font has a character of the scripts");
    line += QString::fromUcs4(&code, 1) + QLatin1Char(' ');
  }
  TrafficLog log;
  log.setFont(LogFont());
  log.resize(300, 120);
  log.AppendLine(line);
  log.show();
  QVERIFY(QTest::qWaitForWindowExposed(&log));
  QVERIFY(!log.viewport()->grab().isNull());
  for (const char32_t code : kShapedScripts) {
    int warned = 0;
    {
      const vx::ScopedMessageFilter count(
          [&](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtWarningMsg || !text.contains(QLatin1String("OpenType support missing"))) {
              return false;
            }
            ++warned;
            return true;
          });
      QFontMetricsF(LogFont()).horizontalAdvance(QString::fromUcs4(&code, 1));
    }
    QVERIFY2(warned > 0, qPrintable(QStringLiteral("U+%1 was looked up as the log drew it")
                                        .arg(code, 4, 16, QLatin1Char('0'))));
  }
}

// A paint looks up no character it has not met before, however cheap that
// has become: it leaves them blank, and they are looked up on the turns
// after it and drawn by a later paint.
void LogGlyphsTest::charactersLookedUpAfterThePaint() {
  QString line;
  for (const char32_t code : {0x00E9, 0x03B1, 0x0436, 0x05D0, 0x10D0, 0x4E2D, 0x3042, 0x07C0}) {
    if (fontcoverage::AnyFontHas(code)) line += QString::fromUcs4(&code, 1);
  }
  if (line.isEmpty()) QSKIP("no installed font has any of the characters");
  const auto log = LogOf(line);
  const QImage first = log->viewport()->grab().toImage();
  const QImage drawn = SettledImage(*log);
  QVERIFY(!drawn.isNull());
  QVERIFY(drawn != first);
  const auto again = LogOf(line);
  QCOMPARE(again->viewport()->grab().toImage(), first);
  QCOMPARE(SettledImage(*again), drawn);
}

QTEST_MAIN(LogGlyphsTest)
#include "tst_log_glyphs.moc"
