// SPDX-License-Identifier: MIT
#include "InputWatch.h"

#include <QCoreApplication>
#include <QEvent>
#include <utility>

namespace vx {
namespace {

// Watches the program's input through an event filter on the application object: the constructor
// installs it, eventFilter runs the callback for key, button and wheel events, and the destructor
// removes it.
bool IsInput(QEvent::Type type) {
  return type == QEvent::KeyPress || type == QEvent::KeyRelease ||
         type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
         type == QEvent::MouseButtonDblClick || type == QEvent::Wheel;
}

}  // namespace

ScopedInputWatch::ScopedInputWatch(std::function<void()> seen) : seen_(std::move(seen)) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

ScopedInputWatch::~ScopedInputWatch() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool ScopedInputWatch::eventFilter(QObject* watched, QEvent* event) {
  if (IsInput(event->type())) seen_();
  // The base class returns false, which lets the event go on to its receiver.
  return QObject::eventFilter(watched, event);
}

}  // namespace vx
