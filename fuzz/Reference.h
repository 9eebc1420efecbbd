// SPDX-License-Identifier: MIT
#pragma once
// Slow, literal versions of the codec for the fuzz targets to compare against: the decoder
// walks the line one position at a time, the renderer uses a chain of comparisons.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

// Aborts so that the fuzzer keeps the failing input, and unlike assert it still runs under NDEBUG.
// The do-while makes it one statement, usable after an if without braces.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace reference {

inline int HexValue(char c) {
  // Lower-casing covers A to Z, so 'G' becomes 'g' and still falls through to -1.
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Positions count from 1 to L; reading position p > L is the failure.
inline std::optional<std::string> Decode(std::string_view line) {
  const std::size_t length = line.size();
  std::string out;
  std::size_t p = 1;
  while (p <= length) {
    const char c = line[p - 1];
    if (c != '\\') {
      out += c;
      ++p;
      continue;
    }
    // A backslash that ends the line fails the whole decode, dropping what out already holds.
    if (++p > length) return std::nullopt;
    const char letter = line[p - 1];
    if (letter == 'x' || letter == 'X') {
      if (++p > length) return std::nullopt;
      const int high = HexValue(line[p - 1]);
      if (high < 0) {
        // Skips this character and the next one unread, so a missing second place is no failure:
        // in "\\xg" p goes from 3 to 5 and the loop ends normally.
        p += 2;
        continue;
      }
      if (++p > length) return std::nullopt;
      const int low = HexValue(line[p - 1]);
      // A bad second digit drops the whole group without failing: "\\x4g" adds nothing.
      if (low >= 0) out += static_cast<char>(high * 16 + low);
    } else if (letter == '\\') {
      out += '\\';
    } else if (letter == '0') {
      out += '\0';
    } else if (letter == 'n' || letter == 'N') {
      out += '\n';
    } else if (letter == 'r' || letter == 'R') {
      out += '\r';
    } else if (letter == 't' || letter == 'T') {
      out += '\t';
    }
    // Steps past the escape's last character; an unknown letter gets here with nothing added, so
    // "\\q" vanishes.
    ++p;
  }
  return out;
}

inline std::string Hex(unsigned char byte) {
  const char* digits = "0123456789ABCDEF";
  // The width is fixed at four characters, 0x0A giving "\\x0A", which makes a Bin text exactly
  // four times its block.
  return {'\\', 'x', digits[byte / 16], digits[byte % 16]};
}

// Tab, LF and CR have their own branches because they lie outside the printable range and would
// otherwise come out as hex. No byte yields more than four characters.
inline std::string RenderNormal(std::string_view block) {
  std::string out;
  for (const char c : block) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x09)
      out += "\\t";
    else if (byte == 0x0A)
      out += "\\n\r\n";
    else if (byte == 0x0D)
      out += "\\r";
    else if (byte >= 0x20 && byte <= 0x7E)
      out += c;
    else
      out += Hex(byte);
  }
  return out;
}

inline std::string RenderBin(std::string_view block) {
  std::string out;
  for (const char c : block) out += Hex(static_cast<unsigned char>(c));
  return out;
}

}  // namespace reference
