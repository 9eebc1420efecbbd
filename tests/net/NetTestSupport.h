// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>

#include "Peer.h"
#include "Process.h"
#include "SocketComponents.h"

// Helpers of the socket layer's tests: a recorder of events and error
// texts. The scripted peers and the probes of the process are in Peer.h and
// Process.h, shared with the window's tests.
namespace vxtest {

// Records the events of the components as text, and the errors that reach the
// error box as "box: <message>". Events raised inside a call the test makes
// are marked with the call's name ("close: disconnect ...").
class EventLog {
 public:
  EventLog();
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  void Watch(vx::TClientSocket& client);
  void Watch(vx::TServerSocket& server);

  template <class F>
  auto Inside(const QString& call, F&& f) {
    call_ = call;
    struct Restore {
      QString& call;
      ~Restore() { call.clear(); }
    } restore{call_};
    return f();
  }

  void Add(const QString& event);

  QStringList events;
  QByteArray received;      // everything the read handlers received
  bool clear_codes = true;  // the error handler sets the code to 0, as the window does
  std::function<void(vx::TCustomWinSocket*)> on_read;  // replaces the default read handler

 private:
  void Read(vx::TCustomWinSocket* socket);
  QString call_;
};

// "address:port" of the connection's peer.
QString Remote(const vx::TCustomWinSocket* socket);

// The message of the vx::Exception that f raises; "no error" when none.
QString ErrorOf(const std::function<void()>& f);

// The message the socket layer gives for a failing call.
QString ApiMessage(const char* operation, int code);

// The process probes the socket layer's tests use, from Process.h.
using probe::CpuTimeWhileIdle;
using probe::DescriptorsExhausted;

}  // namespace vxtest
