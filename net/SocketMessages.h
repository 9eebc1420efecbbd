// SPDX-License-Identifier: MIT
#pragma once

#include "Errors.h"

// The socket layer keeps its errors as plain values (errno, lookup codes);
// these turn them into the errors the user sees, with the user's texts.
namespace vx {

// A failing system call: "'<operation>' API ..." with the system's text for errno `code`.
ESocketError ApiError(const char* operation, int code);

// A failed name lookup (a getaddrinfo code; EAI_SYSTEM carries the errno in `system_code`).
ESocketError LookupError(int lookup_code, int system_code);

// An error event whose handler left the code non-zero, or a failed accept.
ESocketError AsyncError(int code);

ESocketError NoAddressError();
ESocketError NoSocketError();
ESocketError InUseError();

// Place `index` is outside the server's list of connections.
EListError ConnectionIndexError(int index);

}  // namespace vx
