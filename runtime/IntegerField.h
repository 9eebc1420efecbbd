// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <cstdint>

namespace vx {

// Converts the text of an integer field (port, connection number) to a 32-bit
// signed integer: leading spaces, then an optional sign and decimal digits, or
// a hex prefix ($, x, X, 0x, 0X) and hex digits read as two's complement.
// Raises EConvertError "'%s' は整数ではありません" on anything else.
std::int32_t StrToInt(const QString& text);

}  // namespace vx
