// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// UTF-8 reading and character cells for the traffic log. A character takes one
// cell of the fixed-pitch grid, or two when it is an East Asian wide one.
namespace logtext {

struct Decoded {
  char32_t code;
  std::size_t length;  // bytes taken
  bool valid;
};

// Reads the character at p (avail > 0 bytes left). An ill-formed sequence
// yields U+FFFD and takes its longest valid-looking prefix, at least one byte.
inline Decoded DecodeUtf8(const unsigned char* p, std::size_t avail) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return {lead, 1, true};
  std::size_t follow = 0;
  char32_t code = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    follow = 1;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    follow = 2;
    code = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    follow = 3;
    code = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {0xFFFD, 1, false};
  }
  for (std::size_t i = 1; i <= follow; ++i) {
    if (i >= avail || p[i] < low || p[i] > high) return {0xFFFD, i, false};
    code = (code << 6) | (p[i] & 0x3Fu);
    low = 0x80;
    high = 0xBF;
  }
  return {code, follow + 1, true};
}

// Cells a character takes: 2 for East Asian wide and fullwidth ones, else 1.
inline int CellWidth(char32_t code) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kWide[] = {
      {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x2E80, 0x303E},
      {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
      {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
      {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
      {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
  };
  if (code < kWide[0].first) return 1;
  for (const Range& range : kWide) {
    if (code < range.first) return 1;
    if (code <= range.last) return 2;
  }
  return 1;
}

// A byte inside a character rather than at its start.
inline bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The length of the leading ASCII of p, read eight bytes at a time: it stops at
// the first eight-byte word that holds a byte of 0x80 or above, so it may fall
// up to seven bytes short of the first such byte.
inline std::size_t AsciiWords(const unsigned char* p, std::size_t size) {
  std::size_t at = 0;
  while (at + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, p + at, 8);
    if (word & 0x8080808080808080u) break;
    at += 8;
  }
  return at;
}

// Cells taken by a run of well-formed UTF-8 text; ASCII goes eight bytes a step.
inline std::int64_t CellsOf(const unsigned char* p, std::size_t size) {
  std::size_t start = AsciiWords(p, size);
  std::int64_t cells = static_cast<std::int64_t>(start);
  for (std::size_t at = start; at < size;) {
    const Decoded c = DecodeUtf8(p + at, size - at);
    cells += CellWidth(c.code);
    at += c.length;
  }
  return cells;
}

}  // namespace logtext
