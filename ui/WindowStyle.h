// SPDX-License-Identifier: MIT
#pragma once

class QColor;

namespace vx {

// Gives the application the style that the window's fixed layout is made
// for (Fusion, with indicators and field frames that fit its rectangles),
// whatever the desktop's style. The colours still come from the desktop's
// palette. Call after the application object exists; calling again does
// nothing.
void UseWindowStyle();

// The contrast ratio of two colours as WCAG defines it, from 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);

}  // namespace vx
