// SPDX-License-Identifier: MIT
#include "TrafficLogEvents.h"

#include <QAccessible>

namespace logevents {
namespace {

Listener listener = nullptr;

}  // namespace

bool Heard() {
  return listener || QAccessible::isActive();
}

void Send(QAccessibleEvent&& event) {
  if (listener) {
    listener(&event);
  } else {
    QAccessible::updateAccessibility(&event);
  }
}

void SetListener(Listener function) {
  listener = function;
}

}  // namespace logevents
