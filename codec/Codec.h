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

// The length of the text RenderReceivedBlockInto writes for the block, found
// without writing it (sixteen bytes a step where the processor has SSE2).
std::size_t RenderedLength(std::string_view block, DisplayMode mode);

}  // namespace codec
