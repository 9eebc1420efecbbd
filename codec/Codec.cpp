/*
 * Passes bytes through unchanged both ways: a send line comes back as typed, and a block is copied
 * whatever the mode.
 */
#include "Codec.h"

// Placeholder until the codec lands: keeps the build whole.
namespace codec {

std::optional<std::string> DecodeSendLine(std::string_view line) {
  return std::string(line);
}

std::size_t RenderReceivedBlockInto(std::string_view block, DisplayMode, char* out) {
  for (std::size_t i = 0; i < block.size(); ++i) out[i] = block[i];
  out[block.size()] = '\0';
  return block.size();
}

std::string RenderReceivedBlock(std::string_view block, DisplayMode mode) {
  // The extra byte takes the terminating zero, which resize then cuts off.
  std::string text(4 * block.size() + 1, '\0');
  text.resize(RenderReceivedBlockInto(block, mode, text.data()));
  return text;
}

}  // namespace codec
