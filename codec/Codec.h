// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace codec {

enum class DisplayMode { Text, Bin, Normal };

// Decodes a typed send line (its bytes) into the bytes to send. Returns
// nullopt (a range error) when an escape needs a character past the end of
// the line; no partial output is returned then.
std::optional<std::string> DecodeSendLine(std::string_view line);

// Renders a received block as log text in the given display mode.
std::string RenderReceivedBlock(std::string_view block, DisplayMode mode);

// Renders into out, which must hold at least 4 * block.size() + 1 bytes;
// returns the length of the text written (a zero byte follows it).
std::size_t RenderReceivedBlockInto(std::string_view block, DisplayMode mode, char* out);

// Renders a block in Bin mode into out, which holds 4 * block.size() bytes,
// with no zero byte after them; the same text as RenderReceivedBlockInto,
// printable ASCII only.
void RenderBinInto(std::string_view block, char* out);

// A line of a block as Normal mode shows it: a line ends after each LF
// (whose "\\n" is its last text) and at the block's end. `end` is the index
// after its last byte, `added` the characters its escapes add to its text
// beyond one a byte.
struct NormalLine {
  std::size_t end;
  std::size_t added;
  bool last;
};

// Finds the lines of a block from `from` (a line's start) on, in one pass of
// sixteen bytes a step where the processor has SSE2; writes at most `room` of
// them to out and returns how many. The block's last line has `last` set.
std::size_t ScanNormalLines(std::string_view block, std::size_t from, NormalLine* out,
                            std::size_t room);

// The length of the text RenderReceivedBlockInto writes for the block, found
// without writing it (sixteen bytes a step where the processor has SSE2).
std::size_t RenderedLength(std::string_view block, DisplayMode mode);

}  // namespace codec
