// SPDX-License-Identifier: MIT
#pragma once

// Puts an event filter on the application object (process-wide) for as long
// as it lives, to tell of every key, mouse button and wheel event anywhere in
// the program as it is delivered. The filter never takes, holds back or
// reorders an event: it only looks.

#include <QObject>
#include <functional>

namespace vx {

class ScopedInputWatch : public QObject {
 public:
  // Runs `seen` before each input event is delivered.
  explicit ScopedInputWatch(std::function<void()> seen);
  ~ScopedInputWatch() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> seen_;
};

}  // namespace vx
