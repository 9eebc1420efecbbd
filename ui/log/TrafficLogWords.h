// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

// Words of a log line (UTF-8 bytes), the same for the keys and for screen
// readers: a word is a run of letters, digits and '_', or any other single
// character; blanks are spaces and tabs.
namespace logwords {

std::int64_t NextBoundary(std::string_view line, std::int64_t byte);
std::int64_t PreviousBoundary(std::string_view line, std::int64_t byte);
// The word, run of blanks or single other character around a byte.
std::pair<std::int64_t, std::int64_t> UnitAt(std::string_view line, std::int64_t byte);
// Where Ctrl+Left goes: over blanks, then to the start of what is before.
std::int64_t WordStartBefore(std::string_view line, std::int64_t byte);
// Where Ctrl+Right goes: over blanks, then to the end of what follows.
std::int64_t WordEndAfter(std::string_view line, std::int64_t byte);
// The word a screen reader reads at a byte (below the line's size): from
// the start of a word to the start of the next, its blanks included, so
// that every place Ctrl+Left stops starts one and every place Ctrl+Right
// stops ends one's text. Blanks that open a line are a unit of their own.
std::pair<std::int64_t, std::int64_t> SpokenWordAt(std::string_view line, std::int64_t byte);

}  // namespace logwords
