// SPDX-License-Identifier: MIT
#include "TrafficLogWords.h"

#include <QChar>

#include "TrafficLogUtf8.h"

namespace logwords {

namespace {

bool IsContinuation(char byte) {
  return logtext::IsContinuation(static_cast<unsigned char>(byte));
}

}  // namespace

std::int64_t NextBoundary(std::string_view line, std::int64_t byte) {
  const auto size = static_cast<std::int64_t>(line.size());
  if (byte >= size) return size;
  // The step comes before the test, so the result lies past byte even when byte is already a
  // boundary: in "é" (two bytes), 0 gives 2.
  for (++byte; byte < size && IsContinuation(line[static_cast<std::size_t>(byte)]);) ++byte;
  return byte;
}

std::int64_t PreviousBoundary(std::string_view line, std::int64_t byte) {
  if (byte <= 0) return 0;
  for (--byte; byte > 0 && IsContinuation(line[static_cast<std::size_t>(byte)]);) --byte;
  return byte;
}

namespace {

enum class CharClass { Space, Word, Other };

// Needs byte below the line's size, since the decoder reads the lead byte unchecked. A byte inside
// a character decodes as U+FFFD and so counts as Other, which is why callers pass boundaries.
CharClass ClassAt(std::string_view line, std::int64_t byte) {
  const auto at = static_cast<std::size_t>(byte);
  const char32_t code =
      logtext::DecodeUtf8(reinterpret_cast<const unsigned char*>(line.data()) + at,
                          line.size() - at)
          .code;
  if (code == ' ' || code == '\t') return CharClass::Space;
  if (code == '_' || QChar::isLetterOrNumber(code)) return CharClass::Word;
  return CharClass::Other;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> UnitAt(std::string_view line, std::int64_t byte) {
  const auto size = static_cast<std::int64_t>(line.size());
  if (size == 0) return {0, 0};
  // At the line's end there is no character to classify, so the last one is taken.
  if (byte >= size) byte = PreviousBoundary(line, size);
  const CharClass kind = ClassAt(line, byte);
  std::int64_t end = NextBoundary(line, byte);
  if (kind == CharClass::Other) return {byte, end};
  // Each test looks at the character before byte, so byte stops on the first one of the run: in
  // "ab, cd", 1 gives {0, 2}.
  while (byte > 0 && ClassAt(line, PreviousBoundary(line, byte)) == kind) {
    byte = PreviousBoundary(line, byte);
  }
  while (end < size && ClassAt(line, end) == kind) end = NextBoundary(line, end);
  return {byte, end};
}

std::int64_t WordStartBefore(std::string_view line, std::int64_t byte) {
  while (byte > 0 && ClassAt(line, PreviousBoundary(line, byte)) == CharClass::Space) {
    byte = PreviousBoundary(line, byte);
  }
  // Zero here means that only blanks, or nothing, came before. Otherwise the unit ending at byte
  // is taken: in "ab  cd", 4 goes back to 2, then to 0.
  return byte == 0 ? 0 : UnitAt(line, PreviousBoundary(line, byte)).first;
}

std::int64_t WordEndAfter(std::string_view line, std::int64_t byte) {
  const auto size = static_cast<std::int64_t>(line.size());
  while (byte < size && ClassAt(line, byte) == CharClass::Space) byte = NextBoundary(line, byte);
  return byte >= size ? size : UnitAt(line, byte).second;
}

std::pair<std::int64_t, std::int64_t> SpokenWordAt(std::string_view line, std::int64_t byte) {
  const auto size = static_cast<std::int64_t>(line.size());
  std::int64_t start = byte;
  // A blank belongs to the word before it: in "ab  cd", 3 walks back to 1 and the result is {0,
  // 4}.
  while (start > 0 && ClassAt(line, start) == CharClass::Space)
    start = PreviousBoundary(line, start);
  // Still a blank only when start reached 0, so blanks opening the line form the unit: in "  ab",
  // 1 gives {0, 2}.
  if (ClassAt(line, start) != CharClass::Space) start = UnitAt(line, start).first;
  std::int64_t end = start;
  if (ClassAt(line, start) != CharClass::Space) end = UnitAt(line, start).second;
  while (end < size && ClassAt(line, end) == CharClass::Space) end = NextBoundary(line, end);
  return {start, end};
}

}  // namespace logwords
