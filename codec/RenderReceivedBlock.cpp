// SPDX-License-Identifier: MIT
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)

// Hex digits of 16 nibbles: '0' + n, and 7 more from 10 on.
__m128i HexDigits(__m128i nibbles) {
  const __m128i letters = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
  return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')),
                      _mm_and_si128(letters, _mm_set1_epi8(7)));
}

// Renders 16 bytes as 64 characters.
void RenderBin16(const char* in, char* out) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i low = _mm_set1_epi8(0x0F);
  const __m128i high = HexDigits(_mm_and_si128(_mm_srli_epi16(bytes, 4), low));
  const __m128i digits = HexDigits(_mm_and_si128(bytes, low));
  const __m128i pairs[2] = {_mm_unpacklo_epi8(high, digits), _mm_unpackhi_epi8(high, digits)};
  const __m128i prefix = _mm_set1_epi16(0x785C);  // "\\x" in memory order
  auto* to = reinterpret_cast<__m128i*>(out);
  for (int half = 0; half < 2; ++half) {
    _mm_storeu_si128(to + 2 * half, _mm_unpacklo_epi16(prefix, pairs[half]));
    _mm_storeu_si128(to + 2 * half + 1, _mm_unpackhi_epi16(prefix, pairs[half]));
  }
}

// Characters that Normal mode writes for 16 bytes beyond one each, a count
// in each byte: one more for a tab or CR ("\\t"), three for any other byte
// that is not printable ASCII ("\\xHH", or "\\n" and the line end for a LF).
__m128i NormalExtra16(const char* in) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(0x1F)),
                                          _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x7F)));
  const __m128i short_ = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x09)),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x0D)));
  return _mm_or_si128(_mm_and_si128(short_, _mm_set1_epi8(1)),
                      _mm_andnot_si128(_mm_or_si128(printable, short_), _mm_set1_epi8(3)));
}

#endif

// The counts of each step are added up in two 64-bit sums.
std::size_t NormalLength(std::string_view block) {
  std::size_t length = block.size();
  std::size_t done = 0;
#if defined(__SSE2__)
  __m128i sums = _mm_setzero_si128();
  for (; done + 16 <= block.size(); done += 16)
    sums =
        _mm_add_epi64(sums, _mm_sad_epu8(NormalExtra16(block.data() + done), _mm_setzero_si128()));
  std::uint64_t halves[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), sums);
  length += halves[0] + halves[1];
#endif
  for (; done < block.size(); ++done)
    length += kNormalTable[static_cast<unsigned char>(block[done])].size - 1;
  return length;
}

// Scans a block for Normal mode's lines, writing them to out as they end.
class NormalScan {
 public:
  NormalScan(std::string_view block, std::size_t from, NormalLine* out, std::size_t room)
      : block_(block), at_(from), out_(out), room_(room) {}

  std::size_t Run() {
#if defined(__SSE2__)
    while (written_ < room_ && at_ + 16 <= block_.size()) Step16();
#endif
    while (written_ < room_ && at_ < block_.size()) Step1();
    if (written_ < room_ && at_ == block_.size()) out_[written_++] = {at_, added_, true};
    return written_;
  }

 private:
  // A LF adds one character to its line ("\\n"), not the three of its glyph.
  void Step1() {
    const auto byte = static_cast<unsigned char>(block_[at_++]);
    added_ += kNormalTable[byte].size - 1;
    if (byte == '\n') EndLine(2);
  }

  void EndLine(std::size_t lineEndGlyph) {
    out_[written_++] = {at_, added_ - lineEndGlyph, false};
    added_ = 0;
  }

#if defined(__SSE2__)
  // Sixteen bytes with no LF are added up at once; with LFs, the counts up
  // to each LF.
  void Step16() {
    const char* in = block_.data() + at_;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
    if (lfs == 0) {
      std::uint64_t halves[2];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(halves),
                       _mm_sad_epu8(NormalExtra16(in), _mm_setzero_si128()));
      added_ += halves[0] + halves[1];
      at_ += 16;
      return;
    }
    alignas(16) unsigned char extra[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(extra), NormalExtra16(in));
    const std::size_t start = at_;
    unsigned next = 0;
    for (; lfs != 0 && written_ < room_; lfs &= lfs - 1) {
      const auto lf = static_cast<unsigned>(__builtin_ctz(lfs));
      for (; next <= lf; ++next) added_ += extra[next];
      at_ = start + lf + 1;
      EndLine(2);
    }
    if (written_ == room_) return;
    for (; next < 16; ++next) added_ += extra[next];
    at_ = start + 16;
  }
#endif

  std::string_view block_;
  std::size_t at_;
  NormalLine* out_;
  std::size_t room_;
  std::size_t written_ = 0;
  std::size_t added_ = 0;
};

}  // namespace

std::size_t ScanNormalLines(std::string_view block, std::size_t from, NormalLine* out,
                            std::size_t room) {
  return NormalScan(block, from, out, room).Run();
}

std::size_t RenderedLength(std::string_view block, DisplayMode mode) {
  switch (mode) {
    case DisplayMode::Text:
      return std::min(block.size(), block.find('\0'));
    case DisplayMode::Bin:
      return 4 * block.size();
    case DisplayMode::Normal:
      return NormalLength(block);
  }
  return 0;
}

std::size_t RenderReceivedBlockInto(std::string_view block, DisplayMode mode, char* out) {
  std::size_t length = 0;
  switch (mode) {
    case DisplayMode::Text:
      length = block.empty() ? 0 : RenderText(block, out);
      break;
    case DisplayMode::Bin:
      RenderBinInto(block, out);
      length = 4 * block.size();
      break;
    case DisplayMode::Normal:
      length = RenderNormal(block, out);
      break;
  }
  out[length] = '\0';
  return length;
}

// Sixteen bytes at a time where the processor has SSE2, the rest one by one.
void RenderBinInto(std::string_view block, char* out) {
  std::size_t done = 0;
#if defined(__SSE2__)
  for (; done + 16 <= block.size(); done += 16) RenderBin16(block.data() + done, out + 4 * done);
#endif
  RenderBin(block.substr(done), out + 4 * done);
}

std::string RenderReceivedBlock(std::string_view block, DisplayMode mode) {
  std::string text(4 * block.size() + 1, '\0');
  text.resize(RenderReceivedBlockInto(block, mode, text.data()));
  return text;
}

}  // namespace codec
