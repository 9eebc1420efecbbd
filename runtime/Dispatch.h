// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

#include "Errors.h"

namespace vx {

using ExceptionSink = std::function<void(const Exception&)>;

// Sets where errors escaping event handlers go (the window's error box).
void SetExceptionSink(ExceptionSink sink);

// Runs an event handler coming from the event loop. An error escaping it
// abandons the handler and goes to the sink: Qt does not carry exceptions
// through its event loop, so every entry point from Qt into our code goes
// through here.
void Dispatch(const std::function<void()>& handler) noexcept;

}  // namespace vx
