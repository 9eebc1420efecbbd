// SPDX-License-Identifier: MIT
#pragma once

namespace vx {

// Gives the application the style that the window's fixed layout is made
// for (Fusion, with indicators and field frames that fit its rectangles),
// whatever the desktop's style. The colours still come from the desktop's
// palette. Call after the application object exists; calling again does
// nothing.
void UseWindowStyle();

}  // namespace vx
