// SPDX-License-Identifier: MIT
#include "TrafficLogOffsets.h"

#include <algorithm>
#include "TrafficLogUtf8.h"

namespace logtext {

namespace {

// UTF-16 units a UTF-8 byte adds: none for a continuation byte, two for the
// lead byte of a character above U+FFFF.
int UnitsOfByte(unsigned char byte) {
  if (IsContinuation(byte)) return 0;
  // The lead byte carries all units of its character, so lengths can be summed byte by byte
  // without decoding: characters of 1, 2, 3 and 4 bytes give 1+1+1+2 = 5 units.
  return byte >= 0xF0 ? 2 : 1;
}

}  // namespace

std::int64_t Utf16Length(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  std::size_t at = AsciiWords(bytes, utf8.size());
  auto units = static_cast<std::int64_t>(at);
  for (; at < utf8.size(); ++at) units += UnitsOfByte(static_cast<unsigned char>(utf8[at]));
  return units;
}

std::int64_t ByteOfUtf16(std::string_view utf8, std::int64_t units) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  // The ASCII shortcut is limited to `units` bytes so that it cannot run past the target; a
  // negative count is taken as 0.
  std::size_t at = AsciiWords(
      bytes, std::min(utf8.size(), static_cast<std::size_t>(std::max<std::int64_t>(units, 0))));
  units -= static_cast<std::int64_t>(at);
  while (at < utf8.size()) {
    const int width = UnitsOfByte(static_cast<unsigned char>(utf8[at]));
    // A target between the two halves of a surrogate pair stays before the character: for an "a"
    // followed by a 4-byte character, 2 units give byte 1.
    if (width > units) break;
    units -= width;
    ++at;
    while (at < utf8.size() && UnitsOfByte(static_cast<unsigned char>(utf8[at])) == 0) ++at;
  }
  return static_cast<std::int64_t>(at);
}

}  // namespace logtext

namespace {

// A line kept as received bytes is all ASCII, and is not rendered to be measured.
std::int64_t LineLength(const TrafficLogText& text, std::int64_t line) {
  if (text.IsAscii(line)) return static_cast<std::int64_t>(text.LineSize(line));
  return logtext::Utf16Length(text.Line(line));
}

}  // namespace

// Lines already indexed are not measured again, so a repeated call costs only the new lines.
void TrafficLogOffsets::Extend(const TrafficLogText& text) {
  for (std::int64_t line = Lines(); line < text.LineCount(); ++line) {
    // Starting from base_ - 1 cancels the 1 added for a line break, as the first line has none
    // before it. Lines of 5 and 3 units with base_ 0 get the ends 5 and 9.
    const std::int64_t previous = ends_.empty() ? base_ - 1 : ends_.back();
    ends_.push_back(previous + 1 + LineLength(text, line));
  }
}

void TrafficLogOffsets::Reset() {
  ends_.clear();
  ends_.shrink_to_fit();
  base_ = 0;
}

void TrafficLogOffsets::Release(const TrafficLogText& text, std::int64_t lines) {
  if (lines <= 0) return;
  if (lines >= Lines() || text.LineCount() == 0) {
    Reset();
    return;
  }
  ends_.erase(ends_.begin(), ends_.begin() + lines);
  base_ = ends_.front() - LineLength(text, 0);
}

std::int64_t TrafficLogOffsets::Length() const {
  return ends_.empty() ? 0 : ends_.back() - base_;
}

std::int64_t TrafficLogOffsets::LineStart(std::int64_t line) const {
  return line == 0 ? 0 : ends_[static_cast<std::size_t>(line - 1)] - base_ + 1;
}

std::int64_t TrafficLogOffsets::LineEnd(std::int64_t line) const {
  return ends_[static_cast<std::size_t>(line)] - base_;
}

std::int64_t TrafficLogOffsets::LineOf(std::int64_t offset) const {
  const auto found = std::lower_bound(ends_.begin(), ends_.end(), offset + base_);
  const auto line = static_cast<std::int64_t>(found - ends_.begin());
  return std::min(line, std::max<std::int64_t>(Lines() - 1, 0));
}

std::size_t TrafficLogOffsets::MemoryUsed() const {
  return sizeof(*this) + ends_.size() * sizeof(std::int64_t);
}

LogPosition TrafficLogOffsets::PositionOf(const TrafficLogText& text, std::int64_t offset) const {
  if (ends_.empty()) return {};
  offset = std::clamp<std::int64_t>(offset, 0, Length());
  const std::int64_t line = LineOf(offset);
  return {line, logtext::ByteOfUtf16(text.Line(line), offset - LineStart(line))};
}

// A line not indexed yet gives the end of the indexed text. A byte inside a character counts that
// character whole, since its lead byte is in the prefix.
std::int64_t TrafficLogOffsets::OffsetOf(const TrafficLogText& text, LogPosition position) const {
  if (ends_.empty() || position.line >= Lines()) return Length();
  const std::string_view line = text.Line(position.line);
  const auto bytes = std::min(static_cast<std::size_t>(position.byte), line.size());
  return LineStart(position.line) + logtext::Utf16Length(line.substr(0, bytes));
}
