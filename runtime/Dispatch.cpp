// SPDX-License-Identifier: MIT
#include "Dispatch.h"

#include <QtGlobal>

namespace vx {
namespace {

// Catches errors that escape a handler and passes them to one process-wide sink, or to Qt's
// warning log while none is set.
ExceptionSink& Sink() {
  static ExceptionSink sink;
  return sink;
}

void Deliver(const Exception& e) noexcept {
  try {
    if (Sink()) {
      Sink()(e);
    } else {
      qWarning("%s", e.what());
    }
  } catch (...) {
    qWarning("an error was raised while an error was being shown");
  }
}

}  // namespace

void SetExceptionSink(ExceptionSink sink) {
  Sink() = std::move(sink);
}

void Dispatch(const std::function<void()>& handler) noexcept {
  try {
    handler();
  } catch (const Exception& e) {
    // Caught ahead of its base std::exception, so that the sink gets the original object.
    Deliver(e);
  } catch (const std::exception& e) {
    Deliver(Exception(QString::fromUtf8(e.what())));
  }
}

}  // namespace vx
