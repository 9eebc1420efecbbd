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

// Helpers shared by the socket layer's tests: a recorder of events, error
// texts, and probes of the process. The scripted peers are in Peer.h.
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

// Process time spent while the event loop runs for `window` doing nothing else.
std::chrono::milliseconds CpuTimeWhileIdle(std::chrono::milliseconds window);

// Lowers the soft descriptor limit so that only `spare` new descriptors can
// be made; restores the old limit when it goes.
class DescriptorsExhausted {
 public:
  explicit DescriptorsExhausted(int spare = 0);
  ~DescriptorsExhausted();
  void Restore();

 private:
  std::uint64_t old_limit_;
  bool restored_ = false;
};

}  // namespace vxtest
