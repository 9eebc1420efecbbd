// SPDX-License-Identifier: MIT
#include "SocketComponent.h"

#include "SocketMessages.h"

namespace vx {

// Guards the port while active and turns Active changes into Start or Stop; the flag itself moves
// only through Activated.
void TSocketComponent::SetPort(int port) {
  RefuseWhileActive();
  port_ = port;
}

void TSocketComponent::SetActive(bool active) {
  if (active == active_) return;
  if (active) {
    Start();
  } else {
    Stop();
  }
}

void TSocketComponent::RefuseWhileActive() const {
  if (active_) throw InUseError();
}

}  // namespace vx
