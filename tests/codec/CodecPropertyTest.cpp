// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "Codec.h"

namespace {

using codec::DisplayMode;

// Random blocks biased towards the bytes that matter to the codec, so that escapes, their
// letters and the ends of lines meet often.
std::string RandomBlock(std::mt19937& rng) {
  static const std::string kSpecial = "\\\\\\xXnNrRtT0G9fF\n\r\t";
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> special(0, kSpecial.size() - 1);
  std::string block(static_cast<std::size_t>(length(rng)), '\0');
  for (char& c : block) c = byte(rng) < 128 ? kSpecial[special(rng)] : static_cast<char>(byte(rng));
  return block;
}

TEST(CodecProperty, InvariantsHoldOnRandomBlocks) {
  std::mt19937 rng(20240603);
  int failures = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string block = RandomBlock(rng);
    SCOPED_TRACE(testing::PrintToString(block));

    const auto bytes = codec::DecodeSendLine(block);
    if (bytes)
      ASSERT_LE(bytes->size(), block.size());
    else
      ++failures;

    const std::string bin = codec::RenderReceivedBlock(block, DisplayMode::Bin);
    ASSERT_EQ(bin.size(), 4 * block.size());
    ASSERT_EQ(codec::DecodeSendLine(bin), block);

    ASSERT_LE(codec::RenderReceivedBlock(block, DisplayMode::Normal).size(), 4 * block.size());
    ASSERT_EQ(codec::RenderReceivedBlock(block, DisplayMode::Text),
              block.substr(0, block.find('\0')));
  }
  // The generator must reach the failing ends of lines as well as the successful ones.
  EXPECT_GT(failures, 100);
  EXPECT_LT(failures, 19900);
}

// Any block, its backslashes doubled, decodes to itself: long plain runs between escapes
// come through whole.
TEST(CodecProperty, DoubledBackslashesDecodeToTheBlock) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> length(0, 600);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 5000; ++i) {
    std::string block(static_cast<std::size_t>(length(rng)), '\0');
    std::string line;
    for (char& c : block) {
      c = static_cast<char>(byte(rng));
      line += c;
      if (c == '\\') line += c;
    }
    ASSERT_EQ(codec::DecodeSendLine(line), block) << testing::PrintToString(line);
  }
}

}  // namespace
