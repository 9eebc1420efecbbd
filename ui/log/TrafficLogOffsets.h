// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

#include "TrafficLogText.h"

// Where each line of the log starts in the text that accessibility tools
// see: UTF-16 code units, lines joined by '\n'. One number a line, the end
// of the line in a running count; `base_` is subtracted from every entry so
// that dropping lines from the front and rewriting the new first line costs
// nothing for the lines after it.
class TrafficLogOffsets {
 public:
  // Adds the lines the text has gained since the last call.
  void Extend(const TrafficLogText& text);
  void Reset();
  // The text dropped `lines` lines from its front and rewrote its new first
  // line. Lines the index did not reach are left to the next Extend; when
  // it did not reach past the released ones, it starts again empty.
  void Release(const TrafficLogText& text, std::int64_t lines);

  std::int64_t Lines() const { return static_cast<std::int64_t>(ends_.size()); }
  // Length of the whole text (needs Lines() > 0 to be more than 0).
  std::int64_t Length() const;
  std::int64_t LineStart(std::int64_t line) const;
  // Offset of the '\n' after the line (or of the end of the text).
  std::int64_t LineEnd(std::int64_t line) const;
  // The line that holds an offset; the '\n' after a line belongs to it.
  std::int64_t LineOf(std::int64_t offset) const;
  std::size_t MemoryUsed() const;

  // The place of an offset, rounded down to a character boundary.
  LogPosition PositionOf(const TrafficLogText& text, std::int64_t offset) const;
  std::int64_t OffsetOf(const TrafficLogText& text, LogPosition position) const;

 private:
  std::deque<std::int64_t> ends_;
  std::int64_t base_ = 0;
};

namespace logtext {

// UTF-16 code units of well-formed UTF-8 text.
std::int64_t Utf16Length(std::string_view utf8);
// The byte at which the character holding UTF-16 unit `units` starts.
std::int64_t ByteOfUtf16(std::string_view utf8, std::int64_t units);

}  // namespace logtext
