// SPDX-License-Identifier: MIT
#include <array>
#include <cstdint>
#include <cstring>

#include "Codec.h"

namespace codec {
namespace {

// The characters one byte renders to. All four are always copied so that the loop has no
// branch per byte; only the first size of them count.
struct Glyph {
  char text[4];
  std::uint32_t size;
};

using GlyphTable = std::array<Glyph, 256>;

constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr Glyph HexGlyph(unsigned byte) {
  return {{'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]}, 4};
}

constexpr Glyph NormalGlyph(unsigned byte) {
  switch (byte) {
    case 0x09:
      return {{'\\', 't', 0, 0}, 2};
    case 0x0A:
      // The CR LF pair shows the rest of the block on a new line of the log.
      return {{'\\', 'n', '\r', '\n'}, 4};
    case 0x0D:
      return {{'\\', 'r', 0, 0}, 2};
    default:
      break;
  }
  if (byte >= 0x20 && byte <= 0x7E) return {{static_cast<char>(byte), 0, 0, 0}, 1};
  return HexGlyph(byte);
}

template <typename MakeGlyph>
constexpr GlyphTable MakeTable(MakeGlyph make) {
  GlyphTable table{};
  for (unsigned byte = 0; byte < 256; ++byte) table[byte] = make(byte);
  return table;
}

constexpr GlyphTable kBinTable = MakeTable(HexGlyph);
constexpr GlyphTable kNormalTable = MakeTable(NormalGlyph);

std::size_t RenderText(std::string_view block, char* out) {
  const void* zero = std::memchr(block.data(), '\0', block.size());
  const std::size_t length =
      zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - block.data()) : block.size();
  std::memcpy(out, block.data(), length);
  return length;
}

std::size_t RenderBin(std::string_view block, char* out) {
  for (std::size_t i = 0; i < block.size(); ++i)
    std::memcpy(out + 4 * i, kBinTable[static_cast<unsigned char>(block[i])].text, 4);
  return 4 * block.size();
}

// Writes four characters per byte but advances by the glyph's size: the write never passes
// 4 * (bytes rendered so far), so it stays inside the 4n + 1 buffer.
std::size_t RenderNormal(std::string_view block, char* out) {
  std::size_t length = 0;
  for (const char c : block) {
    const Glyph& glyph = kNormalTable[static_cast<unsigned char>(c)];
    std::memcpy(out + length, glyph.text, 4);
    length += glyph.size;
  }
  return length;
}

}  // namespace

std::size_t RenderReceivedBlockInto(std::string_view block, DisplayMode mode, char* out) {
  std::size_t length = 0;
  switch (mode) {
    case DisplayMode::Text:
      length = block.empty() ? 0 : RenderText(block, out);
      break;
    case DisplayMode::Bin:
      length = RenderBin(block, out);
      break;
    case DisplayMode::Normal:
      length = RenderNormal(block, out);
      break;
  }
  out[length] = '\0';
  return length;
}

std::string RenderReceivedBlock(std::string_view block, DisplayMode mode) {
  std::string text(4 * block.size() + 1, '\0');
  text.resize(RenderReceivedBlockInto(block, mode, text.data()));
  return text;
}

}  // namespace codec
