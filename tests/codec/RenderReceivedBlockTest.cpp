// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Codec.h"

namespace {

using namespace std::string_literals;
using codec::DisplayMode;

// Checks how a block of received bytes becomes display text in three modes. The case tables pair a
// block with its literal text, and each case runs through both parameterized tests: one looks at
// the returned string, the other at what is written into a caller's buffer. The remaining tests
// generate longer blocks and take RenderReceivedBlock as the reference for the direct Bin writer,
// the length function and the line scanner. Their results therefore mean something only while the
// tables pass.
struct RenderCase {
  const char* name;
  // A std::string, so that a block can hold zero bytes. Such a case needs the ""s literal: built
  // from a plain literal, "AB\0CD" would end after AB.
  std::string block;
  DisplayMode mode;
  std::string text;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of its raw
// bytes.
void PrintTo(const RenderCase& c, std::ostream* os) {
  *os << c.name;
}

// Names may repeat between the three instantiations, as Empty does, because the prefix keeps them
// apart. Within one they must differ and hold only letters, digits and underscores.
std::string Name(const testing::TestParamInfo<RenderCase>& info) {
  return info.param.name;
}

class RenderReceivedBlockTest : public testing::TestWithParam<RenderCase> {};

TEST_P(RenderReceivedBlockTest, RendersExactText) {
  const RenderCase& c = GetParam();
  EXPECT_EQ(codec::RenderReceivedBlock(c.block, c.mode), c.text);
}

// Renders into a buffer of exactly 4n + 1 bytes followed by a guard: the text must end in a
// zero byte and nothing may be written past the buffer.
TEST_P(RenderReceivedBlockTest, StaysInsideItsBuffer) {
  const RenderCase& c = GetParam();
  // Four characters is the most a byte gives: \x00 in Bin, or a line feed in Normal, which becomes
  // backslash, n, CR, LF. The extra byte is for the terminating zero, so a block of one byte gets
  // 5.
  const std::size_t size = 4 * c.block.size() + 1;
  std::vector<char> buffer(size + 16, '#');
  const std::size_t length = codec::RenderReceivedBlockInto(c.block, c.mode, buffer.data());
  // Stops here on a wrong length, since the lines below use it as an index into the buffer.
  ASSERT_EQ(length, c.text.size());
  EXPECT_EQ(std::string(buffer.data(), length), c.text);
  EXPECT_EQ(buffer[length], '\0');
  EXPECT_EQ(std::string(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end()),
            std::string(16, '#'));
}

// Text passes bytes through unchanged and ends at the first zero byte, so a block that starts with
// zero gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Text, RenderReceivedBlockTest,
    testing::Values(
        RenderCase{"Empty", "", DisplayMode::Text, ""},
        RenderCase{"Printable", "Hello, ~world\\", DisplayMode::Text, "Hello, ~world\\"},
        RenderCase{"ControlBytesUnchanged", "\x01\t\n\r\x1F\x7F", DisplayMode::Text,
                   "\x01\t\n\r\x1F\x7F"},
        RenderCase{"HighBytesUnchanged", "\x80\x95\\\xFF", DisplayMode::Text, "\x80\x95\\\xFF"},
        RenderCase{"StopsAtFirstZero", "AB\0CD"s, DisplayMode::Text, "AB"},
        RenderCase{"StartsWithZero", "\0AB"s, DisplayMode::Text, ""},
        RenderCase{"ZeroAtEnd", "AB\0"s, DisplayMode::Text, "AB"}),
    Name);

// Bin writes each byte as \x and two upper-case hex digits, printable ones and the line feed
// included, so the text is 4n characters with no line breaks.
INSTANTIATE_TEST_SUITE_P(
    Bin, RenderReceivedBlockTest,
    testing::Values(RenderCase{"Empty", "", DisplayMode::Bin, ""},
                    RenderCase{"ZeroAndAB", "\0\xAB"s, DisplayMode::Bin, "\\x00\\xAB"},
                    RenderCase{"LineFeedHasNoBreak", "\n", DisplayMode::Bin, "\\x0A"},
                    RenderCase{"TabAndCr", "\t\r", DisplayMode::Bin, "\\x09\\x0D"},
                    RenderCase{"Printable", "abc ~", DisplayMode::Bin, "\\x61\\x62\\x63\\x20\\x7E"},
                    RenderCase{"Backslash", "\\", DisplayMode::Bin, "\\x5C"},
                    RenderCase{"HighBytesUpperCase", "\x7F\x80\xFF", DisplayMode::Bin,
                               "\\x7F\\x80\\xFF"}),
    Name);

// Normal keeps 0x20 to 0x7E, names tab, LF and CR, and writes the rest in hex. After the visible
// \n of a line feed comes a real CR LF: the 3 bytes of "A\nB" give 6 characters. A backslash stays
// single, so the text cannot be turned back into bytes: a typed \x01 and the byte 1 look the same.
INSTANTIATE_TEST_SUITE_P(
    Normal, RenderReceivedBlockTest,
    testing::Values(
        RenderCase{"Empty", "", DisplayMode::Normal, ""},
        RenderCase{"Zero", "\0"s, DisplayMode::Normal, "\\x00"},
        RenderCase{"Tab", "\t", DisplayMode::Normal, "\\t"},
        RenderCase{"LineFeedThenCrLf", "A\nB", DisplayMode::Normal, "A\\n\r\nB"},
        RenderCase{"CarriageReturn", "\r", DisplayMode::Normal, "\\r"},
        RenderCase{"CrLf", "\r\n", DisplayMode::Normal, "\\r\\n\r\n"},
        RenderCase{"SeveralLines", "ab\ncd\n", DisplayMode::Normal, "ab\\n\r\ncd\\n\r\n"},
        RenderCase{"SpaceAndTilde", " ~", DisplayMode::Normal, " ~"},
        RenderCase{"BackslashNotEscaped", "\\x01", DisplayMode::Normal, "\\x01"},
        RenderCase{"ByteOneLooksLikeTyped", "\x01", DisplayMode::Normal, "\\x01"},
        RenderCase{"ControlBytesBelowTab", "\x08\x0B\x0C\x0E", DisplayMode::Normal,
                   "\\x08\\x0B\\x0C\\x0E"},
        RenderCase{"UnitSeparatorEscaped", "\x1F", DisplayMode::Normal, "\\x1F"},
        RenderCase{"DeleteEscaped", "\x7F", DisplayMode::Normal, "\\x7F"},
        RenderCase{"HighBytesUpperCase", "\x80\xAB\xFF", DisplayMode::Normal, "\\x80\\xAB\\xFF"},
        RenderCase{"DoubleByteCharacter", "\x82\xA0", DisplayMode::Normal, "\\x82\\xA0"},
        RenderCase{"MixedLine", "OK\t1\r\n", DisplayMode::Normal, "OK\\t1\\r\\n\r\n"}),
    Name);

// Bin text written straight into a larger buffer, at every alignment and for
// lengths around the widths the renderer works in: the same text as
// RenderReceivedBlock, exactly 4n bytes, nothing written before or after.
TEST(RenderBinInto, SameTextAtEveryOffsetAndLength) {
  std::string block;
  // 167 is odd, so 256 steps in a row visit each byte value once: 13, 180, 91 and so on.
  for (int n = 0; n < 300; ++n) block += static_cast<char>((n * 167 + 13) & 0xFF);
  for (const std::size_t length : {0, 1, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 300}) {
    const std::string_view bytes = std::string_view(block).substr(0, length);
    const std::string expected = codec::RenderReceivedBlock(bytes, DisplayMode::Bin);
    // Sixteen consecutive offsets meet each position within a 16-byte step, wherever the vector's
    // storage starts.
    for (std::size_t offset = 0; offset < 16; ++offset) {
      // There is no room for a terminator: a zero written after the text would overwrite the first
      // guard byte and fail the last check.
      std::vector<char> buffer(offset + 4 * length + 16, '#');
      codec::RenderBinInto(bytes, buffer.data() + offset);
      SCOPED_TRACE(testing::Message() << "length " << length << ", offset " << offset);
      EXPECT_EQ(std::string(buffer.data(), offset), std::string(offset, '#'));
      EXPECT_EQ(std::string(buffer.data() + offset, 4 * length), expected);
      EXPECT_EQ(std::string(buffer.end() - 16, buffer.end()), std::string(16, '#'));
    }
  }
}

// Every byte value in one block: Bin gives exactly four characters each, Normal never more.
TEST(RenderReceivedBlockLengths, AllByteValues) {
  std::string block;
  // An int counter, because a char could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) block += static_cast<char>(b);
  EXPECT_EQ(codec::RenderReceivedBlock(block, DisplayMode::Bin).size(), 4 * block.size());
  // The 95 printable bytes give one character each, tab and CR two, LF four, and the other 158
  // four each: 95 + 4 + 4 + 632 = 735.
  EXPECT_EQ(codec::RenderReceivedBlock(block, DisplayMode::Normal).size(),
            95 + 2 * 2 + 4 + 4 * (256 - 95 - 3));
  // The block starts with byte 0, where Text ends.
  EXPECT_EQ(codec::RenderReceivedBlock(block, DisplayMode::Text), "");
}

// The length found without rendering is the rendered text's, in every mode,
// for every length around the sixteen bytes a step and every byte value.
TEST(RenderedLength, SameAsTheRenderedText) {
  std::string block;
  for (int n = 0; n < 512; ++n) block += static_cast<char>((n * 167 + 13) & 0xFF);
  block += "line\n\r\n\t end";
  for (const DisplayMode mode : {DisplayMode::Text, DisplayMode::Bin, DisplayMode::Normal}) {
    for (std::size_t from : {0, 1, 7, 300}) {
      // Lengths grow by one up to 8, then by about an eighth: 8, 10, 12, 14, 16, 19. From 300 the
      // last is 221, which reaches into the appended line.
      for (std::size_t length = 0; from + length <= block.size(); length += 1 + length / 8) {
        const std::string_view bytes = std::string_view(block).substr(from, length);
        SCOPED_TRACE(testing::Message() << "from " << from << ", length " << length);
        // In Text mode from 0 the length stays at 213 for longer blocks, the index of the first
        // zero byte: 213 * 167 + 13 = 139 * 256.
        EXPECT_EQ(codec::RenderedLength(bytes, mode),
                  codec::RenderReceivedBlock(bytes, mode).size());
      }
    }
  }
}

// The lines found in one pass, a few at a time, are those of the rendered
// text: each line's bytes render to its text, LF's "\\n" ending it.
TEST(ScanNormalLines, SameAsTheRenderedLines) {
  std::string block;
  // Line feeds fall at 187, 443 and 699, so even with the empty tail the block ends in LF and its
  // last line is empty.
  for (int n = 0; n < 700; ++n) block += static_cast<char>((n * 167 + 13) & 0xFF);
  for (const std::string_view tail : {"", "\n", "\n\n", "ab\n", "\r\n"}) {
    const std::string bytes = block + std::string(tail);
    // Room for 1 or 3 lines forces the scan to resume at the end of the previous line; 64 holds
    // the whole result in one call.
    for (const std::size_t room : {1, 3, 64}) {
      SCOPED_TRACE(testing::Message() << "tail " << tail.size() << ", room " << room);
      std::vector<std::string> lines;
      std::vector<codec::NormalLine> found(room);
      // found[0].last carries the flag of the line handled latest to this condition; the inner
      // loop copies it there after use.
      for (std::size_t at = 0; lines.empty() || !found[0].last;) {
        const std::size_t count = codec::ScanNormalLines(bytes, at, found.data(), room);
        // With no line found, the position would not advance and the loop would not end.
        ASSERT_GT(count, 0u);
        for (std::size_t n = 0; n < count; ++n) {
          const std::string_view line = std::string_view(bytes).substr(at, found[n].end - at);
          std::string text = codec::RenderReceivedBlock(line, DisplayMode::Normal);
          if (!found[n].last) text.resize(text.size() - 2);  // the LF's line end
          // The count added covers the visible \n but not the CR LF: "ab\n" is 3 bytes, its text
          // is cut to 4 characters, so 1 is added.
          EXPECT_EQ(line.size() + found[n].added, text.size());
          lines.push_back(text);
          at = found[n].end;
          found[0].last = found[n].last;
        }
      }
      std::string joined = lines.front();
      for (std::size_t n = 1; n < lines.size(); ++n) joined += "\r\n" + lines[n];
      EXPECT_EQ(joined, codec::RenderReceivedBlock(bytes, DisplayMode::Normal));
    }
  }
}

}  // namespace
