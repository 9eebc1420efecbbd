// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <chrono>

#include "UniqueFd.h"

// What a closed connection still had to send is finished in the background,
// on this thread, as the system does with its own send buffer: the bytes go
// as the peer takes them, then our end is shut down and the socket closed
// once the peer has closed its end too. What the peer sends meanwhile is read
// and dropped, since closing a socket with unread data resets the connection
// and throws away what the system still had to send.
namespace vx {

struct BackgroundSendBounds {
  // A peer that takes nothing for this long gets a reset.
  std::chrono::milliseconds stall{30000};
  // Once the peer has taken everything, the socket is closed at the latest
  // this long after, whether or not the peer has closed its end.
  std::chrono::milliseconds peer_end{30000};
};

// The bounds for background sends started from now on.
void SetBackgroundSendBounds(BackgroundSendBounds bounds);

// Takes over `fd` (a connected socket) and sends `bytes` on it.
void SendInBackground(UniqueFd fd, QByteArray bytes);

// Sockets still being finished.
int BackgroundSends();

// Runs the event loop until every background send has finished or `bound`
// has passed, then closes what is left. For the end of the program: objects
// whose deletion is pending go first, so that their connections hand over
// what they still had to send. A connection whose peer has not taken
// everything by then is reset, so that the peer never mistakes a part for
// the whole.
void FinishBackgroundSends(std::chrono::milliseconds bound);

}  // namespace vx
