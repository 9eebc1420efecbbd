// SPDX-License-Identifier: MIT
// Why not Qt Network: the log shows the system's own error codes ("Error 111
// Connect"), which QAbstractSocket folds into an enum of its own; SendBuf
// offers its bytes to the system in one call and reports a failure inside
// that call, where QTcpSocket buffers them and writes on a later turn; and
// events such as the disconnect run nested inside Close, SendBuf and
// ReceiveBuf, where Qt's sockets signal later. So the layer is our own:
// non-blocking POSIX sockets watched by QSocketNotifier.
#pragma once

// The socket layer the window uses: a TCP client and a TCP server component
// and their connections, reporting through events on the UI thread.
#include "ClientSocket.h"  // IWYU pragma: export
#include "Errors.h"        // IWYU pragma: export
#include "ServerSocket.h"  // IWYU pragma: export
#include "WinSocket.h"     // IWYU pragma: export
