// SPDX-License-Identifier: MIT
#include <QTest>

#include "Errors.h"
#include "IntegerField.h"

// Checks vx::StrToInt against a table of decimal and prefixed hex texts. Qt Test pairs the two
// slots by the _data suffix and runs convert() once per row. The row's flag decides whether the
// result is compared or vx::EConvertError is expected.
class IntegerFieldTest : public QObject {
  Q_OBJECT

 private slots:
  void convert_data();
  void convert();
};

// A text and its value; "fails" rows raise the conversion error.
void IntegerFieldTest::convert_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("fails");
  QTest::addColumn<int>("value");
  // Takes qint64 because 2147483648 does not fit an int before it is negated; the row values
  // themselves all fit.
  const auto ok = [](const char* name, const char* text, qint64 value) {
    QTest::newRow(name) << QString::fromUtf8(text) << false << static_cast<int>(value);
  };
  // The 0 only fills the column; convert() never compares it.
  const auto bad = [](const char* name, const char* text) {
    QTest::newRow(name) << QString::fromUtf8(text) << true << 0;
  };
  ok("plain decimal", "1234", 1234);
  ok("leading spaces", "   42", 42);
  ok("plus sign", "+7", 7);
  ok("minus sign", "-7", -7);
  ok("leading zeros", "0010", 10);
  ok("zero", "0", 0);
  ok("largest signed", "2147483647", 2147483647);
  ok("smallest signed", "-2147483648", -2147483648LL);
  ok("dollar hex", "$1", 1);
  ok("x hex", "xA", 10);
  ok("X hex", "XfF", 255);
  ok("0x hex", "0x10", 16);
  ok("0X hex", "0X10", 16);
  // Hex covers the unsigned 32-bit range and wraps: 4294967295 becomes -1, while decimal
  // 2147483648 already fails.
  ok("hex all ones is minus one", "$FFFFFFFF", -1);
  ok("hex top bit", "$80000000", -2147483648LL);
  // Nine digits pass because the value counts, not the length.
  ok("hex with leading zeros fits", "$000000001", 1);
  ok("spaces before hex", "  $a", 10);
  bad("empty", "");
  bad("spaces only", "   ");
  bad("decimal overflow", "2147483648");
  bad("decimal underflow", "-2147483649");
  bad("hex beyond 32 bits", "$100000000");
  bad("trailing letter", "12x");
  bad("trailing space", "12 ");
  bad("sign alone", "-");
  bad("sign before hex prefix", "-$1");
  bad("plus before hex prefix", "+0x1");
  bad("prefix without digits", "$");
  bad("0x without digits", "0x");
  bad("hex digit in decimal", "1A");
  bad("space after sign", "- 1");
  bad("tab before digits", "\t1");
  bad("rich text", "<b>1</b>");
  bad("full-width digits", "１２");
}

void IntegerFieldTest::convert() {
  QFETCH(QString, text);
  QFETCH(bool, fails);
  QFETCH(int, value);
  if (!fails) {
    QCOMPARE(vx::StrToInt(text), value);
    return;
  }
  try {
    vx::StrToInt(text);
    QFAIL("no conversion error");
  } catch (const vx::EConvertError& e) {
    // The message quotes the text unchanged, so "12 " keeps its trailing space.
    QCOMPARE(e.message(), QStringLiteral("'%1' は整数ではありません").arg(text));
  }
}

QTEST_MAIN(IntegerFieldTest)
#include "tst_integer_field.moc"
