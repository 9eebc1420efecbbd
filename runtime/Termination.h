// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

class QObject;

namespace vx {

// Runs `quit` on the event loop of `context`'s thread when the process is
// asked to terminate (SIGTERM), instead of dying at once, so that the
// program ends as it does when its window is closed.
void OnTerminationRequest(QObject* context, std::function<void()> quit);

}  // namespace vx
