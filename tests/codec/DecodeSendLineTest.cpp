// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Codec.h"

namespace {

using namespace std::string_literals;

// Checks codec::DecodeSendLine against tables of lines, each with the exact bytes expected or
// nullopt for a rejected line. One parameterised test makes the comparison for four groups of
// cases: plain text, known escapes, skipped escapes and the end of the line.
struct DecodeCase {
  const char* name;
  // Decoded byte by byte, without regard to double-byte characters: in 95 5C 8E A6 the 5C counts
  // as a backslash although it is the second byte of a Shift JIS character, so it takes 8E with it
  // and 95 A6 remain.
  std::string line;
  std::optional<std::string> bytes;  // nullopt: the line is rejected
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name instead of
// dumping the struct's bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeSendLineTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeSendLineTest, GivesExactBytesOrFails) {
  const DecodeCase& c = GetParam();
  // Comparing optionals keeps two outcomes apart: an accepted line that yields no bytes is an
  // empty string, which does not equal nullopt.
  EXPECT_EQ(codec::DecodeSendLine(c.line), c.bytes);
}

// Supplies the last part of each test's name, so case names must be unique within their group and
// hold only letters and digits.
std::string Name(const testing::TestParamInfo<DecodeCase>& info) {
  return info.param.name;
}

// Expected where an escape lacks a character it needs: \x7 wants a second digit and fails, while
// \xG is accepted with no bytes, since G already rules out a hex pair.
const std::optional<std::string> kFails = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Plain, DecodeSendLineTest,
    testing::Values(DecodeCase{"EmptyLine", "", ""s},
                    DecodeCase{"NoBackslash", "hello world", "hello world"s},
                    DecodeCase{"DoubleByteCharacters", "\x82\xA0\x93\xFA", "\x82\xA0\x93\xFA"s},
                    DecodeCase{"ControlBytesPassThrough", "\t\r\n\x7F", "\t\r\n\x7F"s}),
    Name);

// The compiler removes one level of backslashes first: "\\x41" is the four characters \x41, which
// decode to the byte A. A hex escape takes two digits and no more, so \x414 gives A and a plain 4.
// Expected values need the s suffix, because without it a zero byte would end the string.
INSTANTIATE_TEST_SUITE_P(
    Escapes, DecodeSendLineTest,
    testing::Values(
        DecodeCase{"Backslash", "\\\\", "\\"s}, DecodeCase{"Zero", "\\0", "\0"s},
        DecodeCase{"ZeroInsideKeepsRest", "a\\0b", "a\0b"s}, DecodeCase{"LowerN", "\\n", "\n"s},
        DecodeCase{"UpperN", "\\N", "\n"s}, DecodeCase{"LowerR", "\\r", "\r"s},
        DecodeCase{"UpperR", "\\R", "\r"s}, DecodeCase{"LowerT", "\\t", "\t"s},
        DecodeCase{"UpperT", "\\T", "\t"s}, DecodeCase{"HelloCrLf", "hello\\r\\n", "hello\r\n"s},
        DecodeCase{"BackslashThenNewline", "\\\\\\n", "\\\n"s},
        DecodeCase{"HexDigits", "\\x41", "A"s}, DecodeCase{"HexUpperXMixedCase", "\\XfF", "\xFF"s},
        DecodeCase{"HexZero", "\\x00", "\0"s}, DecodeCase{"HexUpperLetters", "\\xAB", "\xAB"s},
        DecodeCase{"HexLowerLetters", "\\xab", "\xAB"s}, DecodeCase{"HexNineF", "\\x9f", "\x9F"s},
        DecodeCase{"HexFollowedByText", "\\x414", "A4"s}),
    Name);

// An escape outside the table, or a hex pair that is not two digits, yields nothing but still
// takes its characters.
INSTANTIATE_TEST_SUITE_P(
    SkippedEscapes, DecodeSendLineTest,
    testing::Values(
        DecodeCase{"DigitOne", "\\1", ""s}, DecodeCase{"DigitNine", "\\9", ""s},
        DecodeCase{"UnknownLetterKeepsNeighbours", "a\\qb", "ab"s},
        DecodeCase{"Space", "a\\ b", "ab"s}, DecodeCase{"Punctuation", "\\!\\\"\\?", ""s},
        DecodeCase{"HighByte", "\\\xA0z", "z"s}, DecodeCase{"HexSecondNotDigit", "\\x4Gz", "z"s},
        DecodeCase{"HexFirstNotDigit", "\\xG4z", "z"s},
        DecodeCase{"HexNeitherDigit", "\\xzzq", "q"s}, DecodeCase{"HexGBelowA", "\\xg0", ""s},
        DecodeCase{"HexColonAboveNine", "\\x:0\\x0:", ""s},
        DecodeCase{"HexSlashBelowZero", "\\x/0", ""s}, DecodeCase{"HexAtBelowUpperA", "\\x@0", ""s},
        DecodeCase{"HexBacktickBelowLowerA", "\\x`0", ""s},
        DecodeCase{"HexGroupSwallowsBackslash", "\\xG\\n", "n"s},
        DecodeCase{"HexGroupSwallowsEscapeStart", "\\x4\\n", "n"s},
        DecodeCase{"HexNonDigitAtEnd", "a\\xG", "a"s},
        DecodeCase{"ShiftJisSecondByteBackslash", "\x95\\\x8E\xA6", "\x95\xA6"s},
        DecodeCase{"ShiftJisSecondByteBeforeN", "\x83\\n", "\x83\n"s}),
    Name);

// The decoder fails exactly when it must read past the end of the line.
INSTANTIATE_TEST_SUITE_P(
    EndOfLine, DecodeSendLineTest,
    testing::Values(DecodeCase{"LoneBackslash", "\\", kFails},
                    DecodeCase{"TrailingBackslash", "a\\", kFails},
                    DecodeCase{"EscapedBackslashAtEnd", "a\\\\", "a\\"s},
                    DecodeCase{"ThreeBackslashesAtEnd", "a\\\\\\", kFails},
                    DecodeCase{"XAtEnd", "ab\\x", kFails}, DecodeCase{"UpperXAtEnd", "\\X", kFails},
                    DecodeCase{"XOneDigitAtEnd", "\\x7", kFails},
                    DecodeCase{"XOneLetterDigitAtEnd", "\\xF", kFails},
                    DecodeCase{"XOneNonDigitAtEnd", "\\xG", ""s},
                    DecodeCase{"FailureAfterLongValidPrefix", "hello\\r\\n\\x41\\", kFails},
                    DecodeCase{"ShiftJisSecondByteBackslashAtEnd", "a\x95\\", kFails}),
    Name);

}  // namespace
