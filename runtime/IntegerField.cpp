// SPDX-License-Identifier: MIT
#include "IntegerField.h"

#include <optional>

#include "Errors.h"

namespace vx {
namespace {

// Turns field text into a 32-bit signed integer. Parse skips spaces, chooses hex or decimal and
// leaves the digits to ReadDigits, which holds them to the limit it is given; StrToInt throws
// where Parse gives nullopt.
int DigitValue(QChar c, int base) {
  const char16_t u = c.unicode();
  // 99 is above both bases used here, so a character that is no digit gives -1, as 'a' does in
  // base 10.
  int value = 99;
  if (u >= '0' && u <= '9') value = u - '0';
  if (u >= 'a' && u <= 'f') value = u - 'a' + 10;
  if (u >= 'A' && u <= 'F') value = u - 'A' + 10;
  return value < base ? value : -1;
}

// Reads one or more digits from pos to the end; nullopt when there are none,
// when anything else follows, or when the value exceeds limit.
std::optional<std::uint64_t> ReadDigits(const QString& text, qsizetype pos, int base,
                                        std::uint64_t limit) {
  if (pos >= text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; pos < text.size(); ++pos) {
    const int digit = DigitValue(text[pos], base);
    if (digit < 0) return std::nullopt;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // Checked after each digit, so value is at most 0xFFFFFFFF before the next multiplication and
    // cannot overflow 64 bits.
    if (value > limit) return std::nullopt;
  }
  return value;
}

qsizetype HexPrefixLength(const QString& text, qsizetype pos) {
  const QStringView rest = QStringView(text).mid(pos);
  if (rest.startsWith(u'$') || rest.startsWith(u'x') || rest.startsWith(u'X')) return 1;
  if (rest.startsWith(u"0x") || rest.startsWith(u"0X")) return 2;
  return 0;
}

std::optional<std::int32_t> Parse(const QString& text) {
  qsizetype pos = 0;
  while (pos < text.size() && text[pos] == u' ') ++pos;
  // Tested before the sign, so the two never combine: in "-$10" the $ is read as a decimal digit
  // and the text fails.
  if (const qsizetype prefix = HexPrefixLength(text, pos)) {
    const auto value = ReadDigits(text, pos + prefix, 16, 0xFFFFFFFFu);
    if (!value) return std::nullopt;
    // FFFFFFFF becomes -1 and 80000000 becomes -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
  }
  bool negative = false;
  if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
    negative = text[pos] == u'-';
    ++pos;
  }
  // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
  const std::uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
  const auto value = ReadDigits(text, pos, 10, limit);
  if (!value) return std::nullopt;
  const auto magnitude = static_cast<std::int64_t>(*value);
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

std::int32_t StrToInt(const QString& text) {
  if (const auto value = Parse(text)) return *value;
  throw EConvertError(QStringLiteral("'%1' は整数ではありません").arg(text));
}

}  // namespace vx
