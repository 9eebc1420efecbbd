// SPDX-License-Identifier: MIT
#include <cstring>

#include "Codec.h"

namespace codec {
namespace {

// Value of a hexadecimal digit after lower-casing A to Z, or -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Byte that the escape letter stands for, or -1 when the escape yields nothing.
int EscapeByte(char letter) {
  switch (letter) {
    case '\\':
      return 0x5C;
    case '0':
      return 0x00;
    case 'n':
    case 'N':
      return 0x0A;
    case 'r':
    case 'R':
      return 0x0D;
    case 't':
    case 'T':
      return 0x09;
    default:
      return -1;
  }
}

// Position just after the failure: it lies past the end of the line, so the scan cannot go on.
constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

// Decodes the two characters after \x, the first at p. Returns the next position, which may lie
// one past the end when a non-digit comes last, or kFailed when a digit must be read past it.
std::size_t DecodeHexPair(std::string_view line, std::size_t p, char*& out) {
  if (p >= line.size()) return kFailed;
  const int high = HexValue(line[p]);
  // A group that does not start with a digit passes over its second place unread.
  if (high < 0) return p + 2;
  if (p + 1 >= line.size()) return kFailed;
  const int low = HexValue(line[p + 1]);
  if (low >= 0) *out++ = static_cast<char>(high * 16 + low);
  return p + 2;
}

// Decodes the escape whose letter is at p (just after the backslash). Returns the next position.
std::size_t DecodeEscape(std::string_view line, std::size_t p, char*& out) {
  if (p >= line.size()) return kFailed;
  const char letter = line[p];
  if (letter == 'x' || letter == 'X') return DecodeHexPair(line, p + 1, out);
  const int byte = EscapeByte(letter);
  if (byte >= 0) *out++ = static_cast<char>(byte);
  return p + 1;
}

}  // namespace

std::optional<std::string> DecodeSendLine(std::string_view line) {
  std::string bytes(line.size() + 1, '\0');
  char* out = bytes.data();
  std::size_t p = 0;
  while (p < line.size()) {
    // Plain characters between escapes are copied as one run.
    const void* found = std::memchr(line.data() + p, '\\', line.size() - p);
    const std::size_t slash =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - line.data())
              : line.size();
    std::memcpy(out, line.data() + p, slash - p);
    out += slash - p;
    if (slash == line.size()) break;
    p = DecodeEscape(line, slash + 1, out);
    if (p == kFailed) return std::nullopt;
  }
  bytes.resize(static_cast<std::size_t>(out - bytes.data()));
  return bytes;
}

}  // namespace codec
