// SPDX-License-Identifier: MIT
#pragma once

// Whether any installed font has a glyph for a character, from fontconfig's
// character sets of the installed fonts (their union, made on the first
// question, in a fraction of a millisecond, and kept for the process).
//
// Qt looks for a font for each script of a text the first time it draws one:
// for a script that needs shaping tables (Devanagari, Syriac, Khmer, ...)
// that no installed font has, it loads and drops every installed font in
// turn, 35-80 ms a script, in every thread that draws it, and then draws a
// box. Random bytes read as UTF-8 hold characters of a dozen such scripts.
// Asking this first lets the log draw such a character as the missing-glyph
// mark without that search. It reads only; it changes nothing of Qt's.
// Fonts installed or added after the first question count as missing.
namespace fontcoverage {

bool AnyFontHas(char32_t code);

}  // namespace fontcoverage
