#pragma once

// The socket layer the window uses: a TCP client and a TCP server component
// and their connections, reporting through events on the UI thread.
#include "ClientSocket.h"  // IWYU pragma: export
#include "Errors.h"        // IWYU pragma: export
#include "ServerSocket.h"  // IWYU pragma: export
#include "WinSocket.h"     // IWYU pragma: export
