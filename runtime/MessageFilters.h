// SPDX-License-Identifier: MIT
#pragma once

// Owns the process's Qt message handler (qInstallMessageHandler): it is
// installed once, on the first filter, and stays; every part of the program
// that wants to hold back or drop Qt's messages adds a filter here instead of
// installing a handler of its own. Filters may be added and removed on any
// thread; messages may come from any thread.

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <functional>

namespace vx {

// Returns true when it has taken the message: it goes no further.
using MessageFilter =
    std::function<bool(QtMsgType type, const QMessageLogContext& context, const QString& text)>;

// Puts a filter in front of Qt's message output for as long as it lives.
// The newest filter sees a message first; what no filter takes goes to the
// handler that was installed before (Qt's own, or the test library's).
class ScopedMessageFilter {
 public:
  explicit ScopedMessageFilter(MessageFilter filter);
  ~ScopedMessageFilter();
  ScopedMessageFilter(const ScopedMessageFilter&) = delete;
  ScopedMessageFilter& operator=(const ScopedMessageFilter&) = delete;

 private:
  std::uint64_t id_;
};

}  // namespace vx
