// SPDX-License-Identifier: MIT
// Fuzzes RenderReceivedBlock in every mode: exact buffer bounds, lengths, the Text prefix,
// agreement with the literal renderer, and the Bin rendering decoding back to the block.
#include <cstdint>
#include <memory>

#include "Codec.h"
#include "Reference.h"

namespace {

// Renders into a heap buffer of exactly 4n + 1 bytes, so that AddressSanitizer sees any
// write past it.
std::string RenderExact(std::string_view block, codec::DisplayMode mode) {
  const std::size_t size = 4 * block.size() + 1;
  const auto buffer = std::make_unique<char[]>(size);
  const std::size_t length = codec::RenderReceivedBlockInto(block, mode, buffer.get());
  FUZZ_CHECK(length < size);
  FUZZ_CHECK(buffer[length] == '\0');
  const std::string text(buffer.get(), length);
  FUZZ_CHECK(text == codec::RenderReceivedBlock(block, mode));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view block(reinterpret_cast<const char*>(data), size);

  const std::string text = RenderExact(block, codec::DisplayMode::Text);
  FUZZ_CHECK(text == block.substr(0, block.find('\0')));

  const std::string bin = RenderExact(block, codec::DisplayMode::Bin);
  FUZZ_CHECK(bin.size() == 4 * size);
  FUZZ_CHECK(bin == reference::RenderBin(block));
  FUZZ_CHECK(codec::DecodeSendLine(bin) == std::string(block));

  const std::string normal = RenderExact(block, codec::DisplayMode::Normal);
  FUZZ_CHECK(normal.size() <= 4 * size);
  FUZZ_CHECK(normal == reference::RenderNormal(block));
  return 0;
}
