// SPDX-License-Identifier: MIT
// Where the log sends its accessibility events: to Qt, as Qt's own widgets
// send theirs, from the code that changes the text or the caret.
#pragma once

#include <cstdint>

class QAccessibleEvent;

namespace logevents {

// Texts carried by the events for a clear or a release are cut at this length.
constexpr std::int64_t kTextLimit = std::int64_t{1} << 20;

// Whether anyone hears the events: a tool through Qt's accessibility, or a
// listener. The log builds no event while nobody does.
bool Heard();
// Passes an event to QAccessible::updateAccessibility, or to the listener.
void Send(QAccessibleEvent&& event);

// The offscreen platform (tests, benchmarks) has no accessibility bridge,
// so Qt drops every event there; a listener hears them instead.
using Listener = void (*)(QAccessibleEvent* event);
void SetListener(Listener listener);

}  // namespace logevents
