// SPDX-License-Identifier: MIT
// Installs process-wide handlers for SIGTERM, SIGINT and SIGHUP.
#pragma once

#include <functional>

class QObject;

namespace vx {

// Runs `quit` on the event loop of `context`'s thread when the process is
// asked to end (SIGTERM; SIGINT from Ctrl+C in the terminal it was started
// from; SIGHUP when that terminal closes or the user logs out), instead of
// dying at once, so that the program ends as it does when its window is
// closed. SIGINT and SIGHUP that the process was started with ignored (nohup,
// a background job of a script) stay ignored.
void OnTerminationRequest(QObject* context, std::function<void()> quit);

}  // namespace vx
